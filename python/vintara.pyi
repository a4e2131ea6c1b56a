"""Type stub of the vintara extension module: an NTSC NES emulator."""
from typing import Callable, List, Optional, Union, overload

import numpy
import numpy.typing

_Bytes = numpy.typing.NDArray[numpy.uint8]

class Controller:
    """A standard controller; its eight buttons start released."""

    def __init__(self) -> None: ...
    def updateInputs(self, arg0: List[object], /) -> None:
        """Sets the buttons from eight truth values: A, B, Select, Start, Up, Down, Left, Right."""

class NES:
    """One emulated console."""

    @overload
    def __init__(self, arg0: Union[str, bytes, bytearray], /) -> None:
        """A console with the iNES cartridge image at the given path."""
    @overload
    def __init__(self) -> None:
        """A console with a blank cartridge and no save folder."""
    def cpuMem(self) -> _Bytes:
        """Live, writable view of the CPU address space, shape (65536,)."""
    def ppuMem(self) -> _Bytes:
        """Live, writable view of the PPU address space, shape (16384,)."""
    def OAM(self) -> _Bytes:
        """Live, writable view of the sprite attribute memory, shape (256,)."""
    def getImg(self) -> _Bytes:
        """Live view of the picture, shape (240, 256, 3): rows, columns, red/green/blue."""
    def colorLookup(self) -> _Bytes:
        """The 64-colour palette, shape (64, 3): one writable table shared by all consoles."""
    def getAudio(self) -> bytes:
        """The newest block of 1024 signed 16-bit mono samples at 44100 Hz (2048 bytes), or b""."""
    def start(self) -> None:
        """Runs the console in real time on a background thread."""
    def stop(self) -> None:
        """Stops the background thread and writes the battery RAM file."""
    def saveState(self, arg0: int, /) -> None:
        """Writes a state slot into the save folder."""
    def loadState(self, arg0: int, /) -> bool:
        """Reads a state slot; False if the slot has no file."""
    def setPaused(self, arg0: bool, /) -> None:
        """Pauses or resumes the background thread."""
    def setSaveDir(self, arg0: Union[str, bytes, bytearray], /) -> bool:
        """Moves the state slots to an existing folder; False if nothing exists there."""
    def getSaveDir(self) -> str:
        """The folder of the state slots."""
    def setController(self, arg0: Controller, arg1: int, /) -> None:
        """Plugs a controller into port 0 or 1."""
    def frameCount(self) -> int:
        """Number of completed frames."""
    def cycleCount(self) -> int:
        """Number of CPU cycles run."""
    def runFrame(self) -> None:
        """Runs the console until the next frame is complete."""
    def perFrame(self, arg0: Optional[Callable[[], None]], /) -> None:
        """Calls the function once per completed frame; None removes it."""
