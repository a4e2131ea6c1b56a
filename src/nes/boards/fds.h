#pragma once
// The Famicom Disk System as a board: the RAM adapter (32 KB of PRG-RAM at
// $6000-$DFFF, 8 KB of CHR-RAM, the BIOS at $E000-$FFFF, mirroring, a timer
// IRQ, the serial link to the drive and the sound channel) and the drive
// with the disk inserted in it. iNES mapper number 20 names it in states;
// it is never made from an iNES header (disk_system_cartridge builds it).
//
// Registers (the disk ones act while $4023 bit 0 is set):
// $4020, $4021 the timer's reload value; $4022 bit 0 repeat, bit 1 enable
// (an enabling write loads the counter from the reload value, a disabling
// one withdraws the timer IRQ); $4023 bit 0 disk registers, bit 1 sound
// registers (clearing bit 0 stops the timer and withdraws both IRQs); $4024
// the byte to write; $4025 the control: bit 0 motor on, bit 1 transfer
// reset (the head back at the track's start), bit 2 read (else write), bit
// 3 horizontal mirroring (else vertical), bit 4 the CRC (reading: check it
// with the next two bytes; writing: send it), bit 6 transfer on, bit 7 IRQ
// on each byte; $4026 the expansion port's output.
// Reads: $4030 status (bit 0 timer IRQ, bit 1 a byte was transferred, bit 4
// CRC error, bit 6 the head at the track's end; the read withdraws both
// IRQs and clears bits 0-1); $4031 the byte read (clears bit 1, withdraws
// the disk IRQ); $4032 the drive (bit 0 no disk, bit 1 not ready, bit 2
// write-protected or no disk); $4033 the expansion port (bit 7: battery good).
//
// The timer counts down once per CPU cycle while enabled; in the cycle it
// finds 0 it raises the IRQ and reloads, and without repeat stops. So after
// an enabling write with reload value R the IRQ rises R + 1 cycles later.
//
// The drive turns while the motor is on and no transfer reset is held,
// handing over the track's next byte every BYTE_CYCLES cycles from the
// track's start. Reading with transfer on, the adapter waits for a start
// mark and then hands each byte over ($4031, bit 1 of $4030, the IRQ when
// bit 7 is set); writing with transfer on, it writes the $4024 byte (the
// CRC bytes while bit 4 is set), and zeros with transfer off. At the
// track's end the drive stops until the motor is started again.
//
// Automatic side changes (auto_sides): a side whose disk information block
// (its first) was read whole and then left, the drive stopped before the
// next block's start mark, is taken for one the game did not want (the
// BIOS stops there when the disk's side or disk number is not the one asked
// for). The drive then takes the disk out and CHANGE_CYCLES later puts in
// the next side (after the last, the first).
#include <cstdint>
#include <string>
#include <vector>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "fds_disk.h"
#include "fds_sound.h"
#include "paging.h"
#include "sound_chip.h"

namespace NES {

class ROM;

class DiskSystem : public Mapper {
public:
    static constexpr int32_t NUMBER = 20;
    static constexpr uint8_t STATUS_TIMER = 0x01, STATUS_BYTE = 0x02, STATUS_CRC = 0x10, STATUS_END = 0x40;
    static constexpr uint8_t CONTROL_MOTOR = 0x01, CONTROL_RESET = 0x02, CONTROL_READ = 0x04,
                             CONTROL_HORIZONTAL = 0x08, CONTROL_CRC = 0x10, CONTROL_TRANSFER = 0x40,
                             CONTROL_IRQ = 0x80;
    static constexpr int32_t NO_SIDE = -1;
    static constexpr int32_t CHANGE_CYCLES = 1789773;  // a second

    // The disk: each side's track, and whether the drive has written to it.
    std::vector<std::vector<uint8_t>> tracks;
    std::vector<uint8_t> written;
    int32_t side = 0;  // the side in the drive, NO_SIDE when ejected

    // The timer.
    uint16_t reload = 0;
    // Cycles until the IRQ's, counting the one under way (1: it is that one).
    uint32_t timer_due = 0;
    bool timer_on = false;
    bool repeat = false;
    // The adapter.
    uint8_t io_enable = 0;  // $4023
    uint8_t control = CONTROL_RESET | CONTROL_READ;  // $4025
    uint8_t write_byte = 0;  // $4024
    uint8_t read_byte = 0;   // $4031
    uint8_t status = 0;      // $4030 bits 1, 4, 6 (bit 0 is timer_irq)
    uint8_t port = 0;        // $4026
    bool timer_irq = false;
    bool disk_irq = false;
    // The drive.
    bool turning = false;
    uint32_t head = 0;            // the next byte of the track
    int32_t byte_timer = fds::BYTE_CYCLES;  // cycles until the head reaches it
    bool in_block = false;        // the transfer is past a start mark
    uint16_t crc = 0;
    uint8_t crc_sent = 0;         // CRC bytes written of the block (0-2)
    // Automatic side changes: on or off (a setting of the console, which
    // states neither keep nor change), the start marks read since the drive
    // started, whether the first block's CRC was read, and the cycles until
    // the next side goes in (0: none is on its way).
    bool auto_sides = false;
    uint8_t blocks_read = 0;
    bool first_block_checked = false;
    int32_t change_timer = 0;
    int32_t next_side = 0;

    FdsSound sound;

    // The CRC-32 of the image's sides, which names the disk in its file of writes.
    uint32_t disk_crc = 0;

    explicit DiskSystem(std::vector<std::vector<uint8_t>> sides);

    int32_t sides() const { return int32_t(tracks.size()); }
    DiskSystem* disk_system() override { return this; }

    void mount_prg() override {
        select_prg(links, 0xE000, 8, 0);
        attach_sound(links, sound);
    }
    void mount_chr() override { select_mirroring(); }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x8000) {
            if (address < 0xE000 && links.cpu != nullptr) {
                links.cpu->memory[address] = value;
                touch(links, links.cpu->memory + address, 1);
            }
            return;
        }
        if (address >= 0x4040 && address <= 0x408A) {
            if (io_enable & 2) {
                catch_up_sound(links, sound);
                sound.write(address, value);
            }
            return;
        }
        if (address == 0x4023) {
            io_enable = value;
            if (!(io_enable & 1)) {
                timer_on = false;
                timer_irq = disk_irq = false;
                update_irq();
            }
            return;
        }
        if (!(io_enable & 1) || address > 0x4026) return;
        switch (address) {
            case 0x4020: reload = uint16_t((reload & 0xFF00) | value); break;
            case 0x4021: reload = uint16_t((reload & 0x00FF) | value << 8); break;
            case 0x4022:
                repeat = (value & 1) != 0;
                timer_on = (value & 2) != 0;
                if (timer_on) {
                    timer_due = uint32_t(reload) + 2;  // the write's own cycle is still to run
                } else {
                    timer_irq = false;
                    update_irq();
                }
                break;
            case 0x4024:
                write_byte = value;
                take_byte();
                break;
            case 0x4025: write_control(value); break;
            case 0x4026: port = value; break;
            default: break;
        }
    }

    uint8_t read_register(uint16_t address, uint8_t) override {
        switch (address) {
            case 0x4030: {
                const uint8_t value = uint8_t(status | (timer_irq ? STATUS_TIMER : 0));
                status &= uint8_t(~STATUS_BYTE);
                timer_irq = disk_irq = false;
                update_irq();
                return value;
            }
            case 0x4031:
                take_byte();
                return read_byte;
            case 0x4032: {
                const bool no_disk = side == NO_SIDE;
                const bool ready = turning && head < track_length();
                return uint8_t(0x40 | (no_disk ? 0x05 : 0) | (ready ? 0 : 0x02));
            }
            case 0x4033: return 0x80;
            default: break;
        }
        if (address >= 0x4040 && address <= 0x4097) {
            catch_up_sound(links, sound);
            return sound.read(address);
        }
        return uint8_t(address >> 8);
    }

    void count_cycles(int64_t cycles) override { run(cycles); }

    int64_t dots_to_irq(const PPU& ppu) const override {
        int64_t cycles = NO_IRQ;
        if (timer_on) cycles = timer_due;
        if (turning && (control & CONTROL_IRQ) && byte_timer < cycles) cycles = byte_timer;
        return cycles == NO_IRQ ? NO_IRQ : dots_to_cycles(ppu, cycles);
    }

    // The drive: a side goes in (the drive stops turning) or the disk comes out.
    void insert(int32_t new_side) {
        blocks_read = 0;  // a change by hand: none of its own follows
        stop_drive();
        side = new_side;
        change_timer = 0;
    }
    void eject() { insert(NO_SIDE); }

    // The file of the disk's writes: the tracks of the sides written to
    // (empty when none was).
    std::vector<uint8_t> writes_file() const;
    // Takes the tracks of such a file; an empty text when it did, else why
    // not (the disk is then as it was).
    std::string load_writes(const uint8_t* data, size_t size);

    void state(StateIO& io) override {
        io(side);
        io(reload);
        io(timer_due);
        io(timer_on);
        io(repeat);
        io(io_enable);
        io(control);
        io(write_byte);
        io(read_byte);
        io(status);
        io(port);
        io(timer_irq);
        io(disk_irq);
        io(turning);
        io(head);
        io(byte_timer);
        io(in_block);
        io(crc);
        io(crc_sent);
        io(blocks_read);
        io(first_block_checked);
        io(change_timer);
        io(next_side);
        sound_clock_state(io, links, sound);
        sound.state(io);
        for (size_t k = 0; k < tracks.size(); ++k) {
            io(written[k]);
            io.bytes(tracks[k].data(), tracks[k].size());
        }
        if (io.loading) select_mirroring();
    }
    const char* state_error() const override {
        if (side < NO_SIDE || side >= sides()) return "the disk side in the drive is not one of the image's";
        if (side != NO_SIDE && head > tracks[size_t(side)].size()) return "the disk head is past the track's end";
        if (turning && side == NO_SIDE) return "the disk drive turns without a disk";
        if (timer_on && (timer_due < 1 || timer_due > 0x10001u)) return "the disk system's timer is out of range";
        if (change_timer < 0 || change_timer > CHANGE_CYCLES || next_side < 0 || next_side >= sides())
            return "the disk's side change is out of range";
        if (byte_timer < 1 || byte_timer > fds::BYTE_CYCLES || crc_sent > 2)
            return "the disk drive's timing is out of range";
        return sound.state_error();
    }

private:
    size_t track_length() const { return side == NO_SIDE ? 0 : tracks[size_t(side)].size(); }

    void select_mirroring() {
        if (links.ppu != nullptr)
            set_nametables(links, (control & CONTROL_HORIZONTAL) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }

    void update_irq() {
        if (timer_irq || disk_irq)
            set_irq(links, true, links.cpu != nullptr ? links.cpu->cycles : 0);
        else
            set_irq(links, false);
    }

    // A $4024 write or $4031 read: the byte is taken.
    void take_byte() {
        status &= uint8_t(~STATUS_BYTE);
        if (disk_irq) {
            disk_irq = false;
            update_irq();
        }
    }

    void stop_drive() {
        if (turning && auto_sides && blocks_read == 1 && first_block_checked && side != NO_SIDE) {
            next_side = (side + 1) % sides();
            side = NO_SIDE;
            change_timer = CHANGE_CYCLES;
        }
        blocks_read = 0;
        first_block_checked = false;
        turning = false;
        head = 0;
        byte_timer = fds::BYTE_CYCLES;
        in_block = false;
    }

    void write_control(uint8_t value) {
        const uint8_t before = control;
        control = value;
        take_byte();
        if ((value ^ before) & CONTROL_HORIZONTAL) select_mirroring();
        if (!(value & CONTROL_MOTOR) || (value & CONTROL_RESET)) {
            stop_drive();
        } else if (!turning && side != NO_SIDE) {
            turning = true;
            status &= uint8_t(~STATUS_END);
        }
        if (!(value & CONTROL_TRANSFER)) in_block = false;
        if ((value & CONTROL_CRC) && !(before & CONTROL_CRC)) crc_sent = 0;
    }

    // `cycles` CPU cycles of the timer and the drive, in order.
    void run(int64_t cycles) {
        int64_t done = 0;
        while (done < cycles) {
            int64_t step = cycles - done;
            if (timer_on && timer_due <= step) step = timer_due;
            if (turning && byte_timer <= step) step = byte_timer;
            if (change_timer > 0 && change_timer <= step) step = change_timer;
            done += step;
            if (change_timer > 0) {
                change_timer -= int32_t(step);
                if (change_timer == 0) side = next_side;
            }
            if (timer_on) {
                if (timer_due == step) {
                    timer_due = uint32_t(reload) + 1;
                    timer_on = repeat;
                    timer_irq = true;
                    set_irq(links, true, cycle_of_counted(links, cycles, done));
                } else {
                    timer_due -= uint32_t(step);
                }
            }
            if (turning) {
                byte_timer -= int32_t(step);
                if (byte_timer == 0) {
                    byte_timer = fds::BYTE_CYCLES;
                    next_byte(cycle_of_counted(links, cycles, done));
                }
            }
        }
    }

    // The head passes the track's next byte at CPU cycle `at`.
    void next_byte(int64_t at) {
        std::vector<uint8_t>& track = tracks[size_t(side)];
        if (head >= track.size()) {
            turning = false;
            status |= STATUS_END;
            return;
        }
        const bool transfer = (control & CONTROL_TRANSFER) != 0;
        bool handed = false;
        if (control & CONTROL_READ) {
            const uint8_t byte = track[head];
            if (!transfer) {
                in_block = false;
            } else if (!in_block) {
                if (byte != 0) {  // the start mark ends the gap
                    in_block = true;
                    if (blocks_read < 255) ++blocks_read;
                    crc = fds::crc_step(0, byte);
                }
            } else {
                read_byte = byte;
                crc = fds::crc_step(crc, byte);
                handed = true;
                if (control & CONTROL_CRC) {
                    if (++crc_sent == 2) {
                        if (crc != 0) status |= STATUS_CRC; else status &= uint8_t(~STATUS_CRC);
                        if (blocks_read == 1) first_block_checked = true;
                    }
                }
            }
        } else {
            blocks_read = 2;  // writing: the side is the one wanted
            uint8_t byte = 0;
            if (transfer) {
                if (control & CONTROL_CRC) {
                    byte = crc_sent == 0 ? uint8_t(crc) : crc_sent == 1 ? uint8_t(crc >> 8) : 0;
                    if (crc_sent < 2) ++crc_sent;
                } else {
                    byte = write_byte;
                    if (!in_block && byte != 0) {
                        in_block = true;
                        crc = 0;
                    }
                    if (in_block) crc = fds::crc_step(crc, byte);
                }
                handed = true;
            }
            if (track[head] != byte) {
                track[head] = byte;
                written[size_t(side)] = 1;
            }
        }
        ++head;
        if (handed) {
            status |= STATUS_BYTE;
            if (control & CONTROL_IRQ) {
                disk_irq = true;
                set_irq(links, true, at);
            }
        }
    }
};

// The cartridge of a Famicom Disk System: the BIOS (8 KB) as its PRG-ROM,
// 8 KB of CHR-RAM, 8 KB of plain PRG-RAM at $6000 (the rest the board
// keeps), the disk of the image `disk` in the drive (its first side).
// Throws std::invalid_argument for an image that is not a disk or a BIOS
// that is not 8 KB.
std::unique_ptr<ROM> disk_system_cartridge(const uint8_t* disk, size_t disk_size, const uint8_t* bios,
                                           size_t bios_size);
// The disk system board of a cartridge, or nullptr.
DiskSystem* disk_system_of(ROM* rom);

}  // namespace NES
