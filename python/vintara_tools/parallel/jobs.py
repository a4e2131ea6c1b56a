"""Jobs and running one: what a job asks for (``Job``), what it gives back
(``JobResult``), and ``run_job``, which runs one in this process. The backends
(``local``, ``ray``) send jobs packed with cloudpickle and run them with it."""
from __future__ import annotations

import contextlib
import hashlib
import os
import socket
import tempfile
import time
import traceback
import warnings
from dataclasses import dataclass, field, fields
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

import cloudpickle
import numpy as np

from ..buttons import Buttons
from ..cartridge import CartridgeInfo, PathArg
from ..console import DEMO_NAME, Cartridge, Console
from ..script import Change, Schedule, parse_script

#: ``policy(console)`` chooses the buttons of controller 0 for the next step
#: (``None`` keeps what is held).
Policy = Callable[[Console], Optional[Buttons]]
#: ``reward_fn(ram_before, ram_after)``: the reward of a step from copies of the work RAM.
RewardFn = Callable[[np.ndarray, np.ndarray], float]

# The result protocol of blargg's test cartridges: $6001-$6003 hold DE B0 61
# once $6000 is a valid status, and a zero-terminated text follows at $6004.
_RESULT_SIGNATURE = b"\xde\xb0\x61"
#: Status byte while a protocol test cartridge still runs.
RESULT_RUNNING = 0x80
#: Status byte of a protocol test cartridge that asks for the reset button.
RESULT_NEEDS_RESET = 0x81
#: Frames a test cartridge asks for the Reset button before ``press_reset`` presses it
#: (the protocol asks for at least 100 ms).
RESET_DELAY_FRAMES = 6
_RESULT_TEXT_END = 0x7000


class WorkerError(RuntimeError):
    """A worker could not finish a job: its process ended, or the job could
    not be sent to it or its result back."""


def picture_digest(picture: np.ndarray) -> str:
    """The SHA-256 of a picture's RGB bytes (rows, columns, red/green/blue) as hex.

    The same as ``hashlib.sha256(numpy.asarray(PIL.Image.open(png)).tobytes())``
    for a PNG written from that picture."""
    return hashlib.sha256(np.ascontiguousarray(picture)).hexdigest()


def read_test_result(console: Console) -> Optional[Tuple[int, str]]:
    """The status byte at $6000 and the text at $6004 of a cartridge that uses
    the test-result protocol ($6001-$6003 = DE B0 61), else ``None``.

    The status is ``RESULT_RUNNING`` ($80) while the test runs,
    ``RESULT_NEEDS_RESET`` ($81) when it asks for the reset button, and
    otherwise its result: 0 passed, any other value failed."""
    memory = console.nes.cpuMem()
    if bytes(memory[0x6001:0x6004]) != _RESULT_SIGNATURE:
        return None
    text = bytes(memory[0x6004:_RESULT_TEXT_END]).split(b"\0", 1)[0]
    return int(memory[0x6000]), text.decode("ascii", "replace")


def _whole(name: str, value: Any, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ValueError(f"{name} must be a whole number of {least} or more, not {value!r}")
    return int(value)


@dataclass(frozen=True)
class Job:
    """One run of a cartridge on a fresh console.

    - ``rom``: path of an iNES image or a ``Cartridge`` (``None``: the built-in
      demo cartridge).
    - ``frames``: frames to run; or ``steps`` of ``frameskip`` frames each
      (``frames = steps * frameskip``). The last step may be shorter when
      ``frames`` is not a multiple of ``frameskip``.
    - ``script``: buttons to press, as a script text (``"120:Start, 200-260:Right"``,
      see ``vintara_tools.script``) or a sequence of ``Change``.
    - ``policy(console)``: called at the start of every step; returns the
      buttons of controller 0 for that step (``None`` keeps them). A job has a
      script or a policy, not both.
    - ``reward_fn(ram_before, ram_after)``: the reward of every step, from
      copies of the work RAM; the result keeps them in ``rewards``.
    - ``picture``: keep the final picture (a (240, 256, 3) uint8 array).
    - ``ram_every``: keep the work RAM after every ``ram_every``-th frame;
      ``ram_addresses`` keeps only these CPU addresses (read as
      ``Console.read`` does) instead of the 2 KB of work RAM.
    - ``digest_every``: keep the picture's digest after every
      ``digest_every``-th frame.
    - ``stop_on_result``: end early once a test cartridge reports its result
      at $6000 (see ``read_test_result``).
    - ``press_reset``: press the console's Reset button when a test cartridge
      asks for it ($6000 = $81), once it has asked for 6 frames (100 ms); after
      a press it asks again only once $6000 has shown another value.
    - ``name``: a label for the result (default: the file name of ``rom``).

    Policies and reward functions travel to the workers with cloudpickle:
    lambdas, nested functions and those of the main script travel whole;
    functions of other modules travel by name, so on a Ray cluster their
    module must be importable there (or registered with
    ``cloudpickle.register_pickle_by_value``). They must not hold what cannot
    be pickled (open files, locks).
    """

    rom: Optional[PathArg] = None
    frames: Optional[int] = None
    steps: Optional[int] = None
    frameskip: int = 1
    script: Union[None, str, Sequence[Change]] = None
    policy: Optional[Policy] = None
    reward_fn: Optional[RewardFn] = None
    picture: bool = False
    ram_every: int = 0
    ram_addresses: Optional[Sequence[int]] = None
    digest_every: int = 0
    stop_on_result: bool = False
    press_reset: bool = False
    name: Optional[str] = None

    def __post_init__(self) -> None:
        _whole("frameskip", self.frameskip, 1)
        if self.frames is not None and self.steps is not None:
            raise ValueError("give frames or steps, not both")
        if self.frames is not None:
            _whole("frames", self.frames, 0)
        if self.steps is not None:
            _whole("steps", self.steps, 0)
        if self.rom is not None and not isinstance(self.rom, (str, bytes, os.PathLike, Cartridge)):
            raise TypeError("rom must be a path (str, bytes or os.PathLike), a Cartridge or None, "
                            f"not {type(self.rom).__name__}")
        if self.script is not None and self.policy is not None:
            raise ValueError("give a script or a policy, not both")
        if isinstance(self.script, str):
            self._set("script", tuple(parse_script(self.script)))
        elif self.script is not None:
            script = tuple(self.script)
            if not all(isinstance(change, Change) for change in script):
                raise TypeError("script must be a script text or a sequence of Change")
            self._set("script", script)
        for name in ("policy", "reward_fn"):
            if getattr(self, name) is not None and not callable(getattr(self, name)):
                raise TypeError(f"{name} must be callable")
        _whole("ram_every", self.ram_every, 0)
        _whole("digest_every", self.digest_every, 0)
        if self.ram_addresses is not None:
            addresses = tuple(self.ram_addresses)
            for address in addresses:
                if isinstance(address, bool) or not isinstance(address, (int, np.integer)) \
                        or not 0 <= address <= 0xFFFF:
                    raise ValueError(f"RAM addresses must be 0 to 0xFFFF, not {address!r}")
            if not addresses:
                raise ValueError("ram_addresses is empty")
            self._set("ram_addresses", tuple(int(address) for address in addresses))
        if self.name is not None and not isinstance(self.name, str):
            raise TypeError("name must be a str")

    def _set(self, name: str, value: Any) -> None:
        object.__setattr__(self, name, value)  # a frozen dataclass normalising its own fields

    @property
    def total_frames(self) -> int:
        """The frames the job runs: ``frames``, ``steps * frameskip``, or 600 by default."""
        if self.steps is not None:
            return int(self.steps) * int(self.frameskip)
        return 600 if self.frames is None else int(self.frames)

    @property
    def total_steps(self) -> int:
        """The steps (policy decisions, rewards) of the job."""
        return -(-self.total_frames // int(self.frameskip))

    @property
    def label(self) -> str:
        """``name``, or else the file name of the cartridge."""
        if self.name is not None:
            return self.name
        if self.rom is None:
            return "demo"
        return self.cartridge_name

    @property
    def cartridge_name(self) -> str:
        """The file name the cartridge runs under."""
        if self.rom is None:
            return DEMO_NAME
        if isinstance(self.rom, Cartridge):
            return self.rom.name
        return os.path.basename(os.fsdecode(os.fspath(self.rom))) or "cartridge.nes"


@dataclass(frozen=True)
class JobError:
    """Why a job failed: the exception's type name and message, and the
    traceback text from the worker (not compared)."""

    type: str
    message: str
    traceback: str = field(default="", compare=False, repr=False)

    @classmethod
    def from_exception(cls, error: BaseException) -> "JobError":
        text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
        return cls(type(error).__name__, str(error), text)

    def __str__(self) -> str:
        return f"{self.type}: {self.message}" if self.message else self.type


class JobFailed(RuntimeError):
    """Raised by ``JobResult.check`` for a job that failed."""


@dataclass(eq=False)
class JobResult:
    """What a job did. All but ``seconds`` and ``worker`` are the same on
    every backend and with any number of workers (``==`` compares them).

    - ``index``, ``name``: the job's place in the batch and its label.
    - ``frames``, ``cycles``: frames run and the console's CPU cycle count at the end.
    - ``picture_sha256``: digest of the final picture (see ``picture_digest``).
    - ``picture``: the final picture, when the job asked for it.
    - ``ram``, ``ram_frames``: the RAM samples (one row per sample) and the
      frame count after which each was taken.
    - ``digests``, ``digest_frames``: picture digests and their frame counts.
    - ``rewards``: one reward per step (float64), with a ``reward_fn``.
    - ``test_status``, ``test_text``: the $6000 status byte and the text of a
      test cartridge (see ``read_test_result``), else ``None``.
    - ``resets``: how often the Reset button was pressed (``press_reset``).
    - ``info``: the cartridge's header facts.
    - ``warnings``: warnings raised while the job ran (an unsupported board, ...).
    - ``error``: a ``JobError`` when the job failed (then only ``frames``,
      ``cycles``, ``info`` and ``warnings`` may be set besides it).
    - ``seconds``, ``worker``: the job's wall time and the worker
      (``host:pid``) that ran it.
    """

    index: int
    name: str
    frames: int = 0
    cycles: int = 0
    picture_sha256: Optional[str] = None
    picture: Optional[np.ndarray] = None
    ram: Optional[np.ndarray] = None
    ram_frames: Optional[np.ndarray] = None
    digests: Optional[List[str]] = None
    digest_frames: Optional[np.ndarray] = None
    rewards: Optional[np.ndarray] = None
    test_status: Optional[int] = None
    test_text: Optional[str] = None
    resets: int = 0
    info: Optional[CartridgeInfo] = None
    warnings: List[str] = field(default_factory=list)
    error: Optional[JobError] = None
    seconds: float = 0.0
    worker: str = ""

    _NOT_COMPARED = ("seconds", "worker")

    @property
    def ok(self) -> bool:
        """Whether the job ran to its end without an error."""
        return self.error is None

    def check(self) -> "JobResult":
        """Returns the result, or raises ``JobFailed`` with the job's error."""
        if self.error is not None:
            raise JobFailed(f"job {self.index} ({self.name}) failed: {self.error}")
        return self

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, JobResult):
            return NotImplemented
        for item in fields(self):
            if item.name in self._NOT_COMPARED:
                continue
            mine, theirs = getattr(self, item.name), getattr(other, item.name)
            if isinstance(mine, np.ndarray) or isinstance(theirs, np.ndarray):
                if not (isinstance(mine, np.ndarray) and isinstance(theirs, np.ndarray)
                        and mine.dtype == theirs.dtype and np.array_equal(mine, theirs)):
                    return False
            elif mine != theirs:
                return False
        return True

    __hash__ = None  # mutable


def _worker_name() -> str:
    return f"{socket.gethostname()}:{os.getpid()}"


@contextlib.contextmanager
def _job_console(job: Job, image: Optional[bytes]) -> Iterator[Console]:
    """A fresh console for a job. An empty private folder stands for its HOME,
    so no battery file of the user (or of the node) is read and nothing is left
    under ~/.config: a job starts from the same power-on state everywhere."""
    rom = job.rom if image is None else Cartridge(image, job.cartridge_name)
    with tempfile.TemporaryDirectory(prefix="vintara-job-") as home:
        console = Console(rom, home=home)
        try:
            yield console
        finally:
            console.close()


def _play(job: Job, console: Console, result: JobResult) -> None:
    nes = console.nes
    run_frame = nes.runFrame
    schedule = Schedule(job.script or ())
    ram_rows: List[np.ndarray] = []
    ram_frames: List[int] = []
    digests: List[str] = []
    digest_frames: List[int] = []
    rewards: List[float] = []
    frame = 0
    finished = False
    asking = 0  # frames the cartridge has asked for the Reset button
    # After a press the cartridge still shows $81 until its reset code has
    # run; it asks again only once it has shown something else.
    pressed = False
    frames, frameskip = job.total_frames, int(job.frameskip)
    keep_ram, keep_digests = int(job.ram_every), int(job.digest_every)
    while frame < frames and not finished:
        if job.policy is not None:
            buttons = job.policy(console)
            if buttons is not None:
                console.press(buttons)
        before = console.ram.copy() if job.reward_fn is not None else None
        for _ in range(min(frameskip, frames - frame)):
            for change in schedule.due(frame):
                console.press(change.mask, change.port)
            run_frame()
            frame += 1
            result.frames = frame
            if keep_ram and frame % keep_ram == 0:
                if job.ram_addresses is None:
                    ram_rows.append(console.ram.copy())
                else:
                    ram_rows.append(np.fromiter((console.read(a) for a in job.ram_addresses), np.uint8,
                                                len(job.ram_addresses)))
                ram_frames.append(frame)
            if keep_digests and frame % keep_digests == 0:
                digests.append(picture_digest(console.picture))
                digest_frames.append(frame)
            if job.stop_on_result or job.press_reset:
                status = read_test_result(console)
                if job.stop_on_result and status is not None and status[0] < RESULT_RUNNING:
                    finished = True
                    break
                needs_reset = status is not None and status[0] == RESULT_NEEDS_RESET
                pressed = pressed and needs_reset
                asking = asking + 1 if needs_reset and not pressed else 0
                if job.press_reset and asking >= RESET_DELAY_FRAMES:
                    console.reset(soft=True)
                    result.resets += 1
                    asking = 0
                    pressed = True
        if job.reward_fn is not None:
            rewards.append(float(job.reward_fn(before, console.ram.copy())))
    result.cycles = console.cycle_count
    result.picture_sha256 = picture_digest(console.picture)
    if job.picture:
        result.picture = console.picture.copy()
    if keep_ram:
        width = 0x800 if job.ram_addresses is None else len(job.ram_addresses)
        result.ram = np.array(ram_rows, dtype=np.uint8).reshape(len(ram_rows), width)
        result.ram_frames = np.array(ram_frames, dtype=np.int64)
    if keep_digests:
        result.digests = digests
        result.digest_frames = np.array(digest_frames, dtype=np.int64)
    if job.reward_fn is not None:
        result.rewards = np.array(rewards, dtype=np.float64)
    status = read_test_result(console)
    if status is not None:
        result.test_status, result.test_text = status


def run_job(job: Job, index: int = 0, image: Optional[bytes] = None) -> JobResult:
    """Runs one job in this process and returns its result; an exception
    inside the job becomes the result's ``error``. ``image``, when given, is the
    cartridge's content (then ``job.rom`` only names it)."""
    start = time.perf_counter()
    result = JobResult(index=index, name=job.label, worker=_worker_name())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            with _job_console(job, image) as console:
                result.info = console.info
                _play(job, console, result)
        except Exception as error:  # the job's error, whatever it is
            for name in ("picture_sha256", "picture", "ram", "ram_frames", "digests", "digest_frames", "rewards",
                         "test_status", "test_text"):
                setattr(result, name, None)
            result.error = JobError.from_exception(error)
    result.warnings = [str(warning.message) for warning in caught]
    result.seconds = time.perf_counter() - start
    return result



def _pack(job: Job) -> bytes:
    try:
        return cloudpickle.dumps(job)
    except Exception as error:
        raise WorkerError(f"cannot send the job to a worker: {type(error).__name__}: {error}") from error


def _run_packed(index: int, label: str, payload: bytes, image: Optional[bytes] = None) -> JobResult:
    try:
        job = cloudpickle.loads(payload)
    except Exception as error:  # a function from a module that the worker cannot import, ...
        failure = WorkerError(f"the worker cannot read the job: {type(error).__name__}: {error}")
        return JobResult(index=index, name=label, error=JobError.from_exception(failure), worker=_worker_name())
    return run_job(job, index, image)


def _failed(index: int, job: Job, error: BaseException) -> JobResult:
    return JobResult(index=index, name=job.label, error=JobError.from_exception(error))



