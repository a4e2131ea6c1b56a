"""A small 6502 assembler for the programs the tests build themselves.

    a = Asm(0xE000)
    a.label("loop")
    a.op("LDA #", 1)          # immediate
    a.op("STA a", 0x2006)     # absolute
    a.op("STA zp", 0x10)      # zero page
    a.op("STA a,x", 0x0200)   # absolute,X
    a.op("BNE", "loop")       # branch to a label
    a.op("JMP a", "loop")     # absolute operand given as a label
    a.op("INX")               # implied
    code = a.assemble()

Modes: "" (implied), "A" (accumulator), "#", "zp", "zp,x", "zp,y", "a", "a,x",
"a,y", "(a)", "(zp,x)", "(zp),y"; branches take a label or an address.
"""

# mnemonic -> {mode: opcode}, the official instruction set.
_GROUP1 = {"#": 0x09, "zp": 0x05, "zp,x": 0x15, "a": 0x0D, "a,x": 0x1D, "a,y": 0x19, "(zp,x)": 0x01, "(zp),y": 0x11}
_SHIFT = {"A": 0x0A, "zp": 0x06, "zp,x": 0x16, "a": 0x0E, "a,x": 0x1E}


def _group(modes, offset):
    return {mode: opcode + offset for mode, opcode in modes.items()}


OPCODES = {
    "ORA": _group(_GROUP1, 0x00), "AND": _group(_GROUP1, 0x20), "EOR": _group(_GROUP1, 0x40),
    "ADC": _group(_GROUP1, 0x60), "LDA": _group(_GROUP1, 0xA0), "CMP": _group(_GROUP1, 0xC0),
    "SBC": _group(_GROUP1, 0xE0),
    "STA": {m: o + 0x80 for m, o in _GROUP1.items() if m != "#"},
    "ASL": _group(_SHIFT, 0x00), "ROL": _group(_SHIFT, 0x20), "LSR": _group(_SHIFT, 0x40),
    "ROR": _group(_SHIFT, 0x60),
    "INC": {"zp": 0xE6, "zp,x": 0xF6, "a": 0xEE, "a,x": 0xFE},
    "DEC": {"zp": 0xC6, "zp,x": 0xD6, "a": 0xCE, "a,x": 0xDE},
    "LDX": {"#": 0xA2, "zp": 0xA6, "zp,y": 0xB6, "a": 0xAE, "a,y": 0xBE},
    "LDY": {"#": 0xA0, "zp": 0xA4, "zp,x": 0xB4, "a": 0xAC, "a,x": 0xBC},
    "STX": {"zp": 0x86, "zp,y": 0x96, "a": 0x8E},
    "STY": {"zp": 0x84, "zp,x": 0x94, "a": 0x8C},
    "CPX": {"#": 0xE0, "zp": 0xE4, "a": 0xEC},
    "CPY": {"#": 0xC0, "zp": 0xC4, "a": 0xCC},
    "BIT": {"zp": 0x24, "a": 0x2C},
    "JMP": {"a": 0x4C, "(a)": 0x6C},
    "JSR": {"a": 0x20},
}
_IMPLIED = {
    "BRK": 0x00, "PHP": 0x08, "CLC": 0x18, "PLP": 0x28, "SEC": 0x38, "RTI": 0x40, "PHA": 0x48, "CLI": 0x58,
    "RTS": 0x60, "PLA": 0x68, "SEI": 0x78, "DEY": 0x88, "TXA": 0x8A, "TYA": 0x98, "TXS": 0x9A, "TAY": 0xA8,
    "TAX": 0xAA, "CLV": 0xB8, "TSX": 0xBA, "INY": 0xC8, "DEX": 0xCA, "CLD": 0xD8, "INX": 0xE8, "NOP": 0xEA,
    "SED": 0xF8,
}
for _name, _opcode in _IMPLIED.items():
    OPCODES[_name] = {"": _opcode}
_BRANCHES = {"BPL": 0x10, "BMI": 0x30, "BVC": 0x50, "BVS": 0x70, "BCC": 0x90, "BCS": 0xB0, "BNE": 0xD0, "BEQ": 0xF0}
_WORD_MODES = {"a", "a,x", "a,y", "(a)"}


class Asm:
    def __init__(self, origin):
        self.origin = origin
        self.code = bytearray()
        self.labels = {}
        self._fixups = []  # (offset, label, kind) with kind "word" or "branch"

    @property
    def pc(self):
        return self.origin + len(self.code)

    def label(self, name):
        if name in self.labels:
            raise ValueError(f"label {name!r} defined twice")
        self.labels[name] = self.pc

    def byte(self, *values):
        self.code += bytes(v & 0xFF for v in values)

    def op(self, text, operand=None):
        mnemonic, _, mode = text.partition(" ")
        if mnemonic in _BRANCHES:
            self.byte(_BRANCHES[mnemonic], 0)
            self._fixups.append((len(self.code) - 1, operand, "branch"))
            return
        try:
            opcode = OPCODES[mnemonic][mode]
        except KeyError:
            raise ValueError(f"no such instruction: {text!r}") from None
        self.byte(opcode)
        if mode in ("", "A"):
            return
        if mode in _WORD_MODES:
            self.byte(0, 0)
            self._fixups.append((len(self.code) - 2, operand, "word"))
        else:
            self.byte(operand)

    def _resolve(self, target):
        if isinstance(target, str):
            if target not in self.labels:
                raise ValueError(f"undefined label {target!r}")
            return self.labels[target]
        return target

    def assemble(self):
        code = bytearray(self.code)
        for offset, target, kind in self._fixups:
            address = self._resolve(target)
            if kind == "word":
                code[offset] = address & 0xFF
                code[offset + 1] = address >> 8
            else:
                distance = address - (self.origin + offset + 1)
                if not -128 <= distance <= 127:
                    raise ValueError(f"branch to {target!r} out of range ({distance})")
                code[offset] = distance & 0xFF
        return bytes(code)
