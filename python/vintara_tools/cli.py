"""The ``vintara`` command: ``run``, ``play``, ``info``, ``bench`` and ``batch``."""
from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
import warnings
from typing import List, Optional

from . import __version__
from .cartridge import SUPPORTED_BOARDS, CartridgeError, read_info
from .console import DEMO_NAME, FRAME_RATE, Console
from .disk import BIOS_VARIABLE, BiosMissingError, bios_missing_message
from .runner import GifRecorder, bench, run, write_png, write_wav
from .script import load_script, parse_script

#: Exit status for a file that cannot be used (missing, unreadable, not an iNES image, not writable)
#: and for a run the environment does not allow (HOME not set).
BAD_FILE = 2
#: Frames `vintara run` runs without --frames or --movie (about 10 s of the console's time).
DEFAULT_RUN_FRAMES = 600
#: Exit status when standard output was closed before everything was written (128 + SIGPIPE).
CLOSED_PIPE = 141


class _Failure(Exception):
    """Ends the command with a one-line message and an exit status."""

    def __init__(self, message: str, status: int):
        super().__init__(message)
        self.status = status


def _file_problem(error: Exception) -> _Failure:
    if isinstance(error, OSError) and error.filename is not None:
        reason = (error.strerror or str(error)).rstrip(".")
        return _Failure(f"{os.fsdecode(error.filename)}: {reason[:1].lower() + reason[1:]}", BAD_FILE)
    return _Failure(str(error), BAD_FILE)


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not 1 or more")
    return value


def _warn(message: str) -> None:
    print(f"vintara: warning: {message}", file=sys.stderr)


def _need_home() -> None:
    """The console keeps each game's files under HOME/.config; without HOME it cannot be built."""
    if not os.environ.get("HOME"):
        raise _Failure("HOME is not set: the console keeps its save folder in HOME/.config/Quillsim; "
                       "set HOME to your home folder", BAD_FILE)


def _need_names(args: argparse.Namespace, *options: str) -> None:
    """Refuses output options given an empty file name (which would write nothing)."""
    for option in options:
        if getattr(args, option.lstrip("-").replace("-", "_")) == "":
            raise _Failure(f"{option} needs a file name, not an empty one", BAD_FILE)


def _disk_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--fds-bios", metavar="FILE",
                        help=f"the Famicom Disk System's BIOS (8 KB) for a disk image (.fds); default: the file "
                             f"{BIOS_VARIABLE} names")
    parser.add_argument("--auto-sides", action="store_true",
                        help="let the disk drive change sides itself when the game reads a side it did not ask for")


def _open_console(rom: Optional[str], **kwargs) -> Console:
    _need_home()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            console = Console(rom, **kwargs)
        except BiosMissingError:
            raise _Failure(bios_missing_message("--fds-bios FILE"), BAD_FILE) from None
        except (OSError, CartridgeError) as error:
            raise _file_problem(error) from None
    for warning in caught:
        _warn(str(warning.message))
    return console


def _write(what: str, path: str, writer) -> None:
    try:
        writer()
    except OSError as error:
        raise _Failure(f"cannot write the {what} {path}: {error.strerror or error}", BAD_FILE) from None


def _script_changes(args: argparse.Namespace) -> list:
    """The button changes of --press and --input, sorted by frame."""
    changes = []
    try:
        if args.press:
            changes += parse_script(args.press)
        if args.input:
            changes += load_script(args.input)
    except ValueError as error:
        raise _Failure(f"button script: {error}", BAD_FILE) from None
    except OSError as error:
        raise _file_problem(error) from None
    changes.sort(key=lambda change: change.frame)
    late = [change for change in changes if change.frame >= args.frames]
    if late:
        _warn(f"the run ends before frame {late[0].frame}: {len(late)} button change(s) are never reached")
    return changes


def _cheats(args: argparse.Namespace) -> list:
    """The cheats of --cheat and --cheats, decoded (a bad code or file ends the command)."""
    from .cheats import check_applicable, parse, read_cht

    cheats = []
    try:
        for code in args.cheat or ():
            cheats.append(parse(code))
        if args.cheats:
            cheats += read_cht(args.cheats)
        for cheat in cheats:
            check_applicable(cheat)
    except ValueError as error:
        raise _Failure(f"cheat: {error}", BAD_FILE) from None
    except OSError as error:
        raise _file_problem(error) from None
    return cheats


def _cheat_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--cheat", action="append", metavar="CODE",
                        help="apply a cheat: a Game Genie code (SXIOPO, SLXPLOVS) or AAAA:VV[:CC] in hexadecimal; "
                             "repeat for more")
    parser.add_argument("--cheats", metavar="FILE", help="apply the cheats of an FCEUX .cht file")


def _load_movie(path: str):
    from .movie import MovieError, load
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            movie = load(path)
        except OSError as error:
            raise _file_problem(error) from None
        except MovieError as error:
            raise _Failure(str(error), BAD_FILE) from None
    for warning in caught:
        _warn(str(warning.message))
    return movie


def _start_movie(console: Console, movie) -> None:
    """Puts the console at the movie's start and plays it on the frames that follow."""
    from .movie import MovieError
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            console.play(movie)
        except MovieError as error:
            raise _Failure(f"{error}", BAD_FILE) from None
    for warning in caught:
        _warn(str(warning.message))


def command_run(args: argparse.Namespace) -> None:
    _need_names(args, "--png", "--gif", "--wav", "--movie")
    movie = None
    if args.movie is not None:
        if args.press or args.input:
            raise _Failure("--movie presses the buttons itself: leave out --press and --input", BAD_FILE)
        movie = _load_movie(args.movie)
        if args.frames is None and not len(movie):
            raise _Failure(f"{args.movie}: the movie has no frames: give --frames", BAD_FILE)
    if args.frames is None:
        args.frames = len(movie) if movie is not None else DEFAULT_RUN_FRAMES
    changes = _script_changes(args)
    cheats = _cheats(args)
    console = _open_console(args.rom, quiet=not args.verbose, record_audio=bool(args.wav), bios=args.fds_bios,
                            auto_sides=args.auto_sides)
    with console:
        for cheat in cheats:
            console.add_cheat(cheat)
        if movie is not None:
            _start_movie(console, movie)
        if args.wav and not console.sound_available:
            _warn(f"this build of vintara has no sound yet (getAudio is not implemented), so {args.wav} "
                  "is not written")
        gif = GifRecorder(args.gif_every) if args.gif else None
        result = run(console, args.frames, changes, on_frame=gif, progress=True)
    if args.png is not None:
        _write("picture", args.png, lambda: write_png(args.png, result.picture))
    if gif is not None:
        _write("animation", args.gif, lambda: gif.save(args.gif))
    if args.wav and result.audio is not None:
        _write("sound", args.wav, lambda: write_wav(args.wav, result.audio))
    print(result.summary())


def command_info(args: argparse.Namespace) -> None:
    if not args.roms:
        print(f"boards this version runs ({len(SUPPORTED_BOARDS)}), by iNES mapper number:")
        for number, name in SUPPORTED_BOARDS.items():
            print(f"{number:>5}  {name}")
        return
    failure = None
    for index, path in enumerate(args.roms):
        try:
            info = read_info(path)
        except (OSError, CartridgeError) as error:
            failure = _file_problem(error)
            print(f"vintara: error: {failure}", file=sys.stderr)
            continue
        if index:
            print()
        print(f"file:       {path}")
        for line in info.describe():
            print(line)
    if failure is not None:
        raise _Failure("", failure.status)


def command_bench(args: argparse.Namespace) -> None:
    roms = args.roms or [None]
    for rom in roms:
        name = DEMO_NAME if rom is None else rom
        _open_console(rom).close()  # a bad file is reported before any run
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rates = bench(lambda: Console(rom), args.frames, args.runs)
        fps = statistics.median(rates)
        print(f"{name}: {fps:.1f} frames/s ({fps / FRAME_RATE:.1f}x real time), "
              f"median of {args.runs} runs of {args.frames} frames")


def command_batch(args: argparse.Namespace) -> None:
    from . import batch
    from .parallel import Job, run_iter
    from .runner import write_png

    changes = _script_changes(args)
    if args.ray:
        from .parallel import ClusterError, connect_ray
        try:
            connect_ray(args.ray)
        except (ImportError, ClusterError) as error:
            raise _Failure(str(error), 1) from None
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        raise _Failure(f"cannot make the output folder {args.out}: {error.strerror or error}", BAD_FILE) from None
    try:
        roms = batch.expand_roms(args.roms)
    except OSError as error:
        raise _file_problem(error) from None
    if not roms:
        raise _Failure(f"no cartridges (*.nes) in {', '.join(args.roms)}", BAD_FILE)
    stems = batch.output_stems(roms)
    lines: List[Optional[dict]] = [None] * len(roms)
    jobs, places = [], []
    for place, rom in enumerate(roms):
        try:
            info = read_info(rom)  # a bad file is told here, in the words of the other commands
        except (OSError, CartridgeError) as error:
            message = str(_file_problem(error))
            print(f"vintara: error: {message}", file=sys.stderr)
            lines[place] = batch.facts(rom, None, None, message)
            continue
        if not info.supported:
            print(f"vintara: error: {rom}: {batch.unsupported_board(info)}", file=sys.stderr)
            lines[place] = batch.facts(rom, None, None, unsupported=info)
            continue
        jobs.append(Job(rom, frames=args.frames, script=changes, picture=True, stop_on_result=args.stop_on_result,
                        press_reset=True))
        places.append(place)
    start = time.perf_counter()
    results = run_iter(jobs, workers=args.workers, backend="ray" if args.ray else "local", address=args.ray,
                       progress=True)
    for result in results:
        place = places[result.index]
        rom, png = roms[place], stems[place] + ".png"
        png_path = os.path.join(args.out, png)
        for warning in result.warnings:
            _warn(f"{rom}: {warning}")
        failure = result.error
        if failure is None:
            try:
                _write("picture", png_path, lambda: write_png(png_path, result.picture))
            except _Failure as error:  # this cartridge fails; the others go on
                failure = error
        if failure is None:
            lines[place] = batch.facts(rom, png, result)
            continue
        print(f"vintara: error: {rom}: {failure}", file=sys.stderr)
        if os.path.isfile(png_path) and not os.path.islink(png_path):  # not the picture of an earlier run
            os.remove(png_path)
        lines[place] = batch.facts(rom, None, result, None if failure is result.error else str(failure))
    seconds = time.perf_counter() - start
    try:
        _write("results", args.out, lambda: batch.write_results(args.out, lines))
    finally:
        sys.stdout.write(batch.summary_table(lines))
    print(f"{seconds:.2f} s wall; pictures, {batch.RESULTS_FILE} and {batch.SUMMARY_FILE} in {args.out}")
    status = batch.exit_status(lines)
    if status:
        raise _Failure("", status)


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not more than 0")
    return value


def command_play(args: argparse.Namespace) -> None:
    from .play import KeyFileError, KeyMap, default_config_path, play
    from .play.window import PlayError

    path = args.keys or default_config_path()
    keymap = KeyMap()
    if args.keys or os.path.exists(path):
        try:
            keymap = KeyMap.from_file(path)
        except OSError as error:
            raise _file_problem(error) from None
        except KeyFileError as error:
            raise _Failure(str(error), BAD_FILE) from None
    if args.show_keys:
        print(keymap.to_text(), end="")
        return
    _need_home()
    _need_names(args, "--movie", "--record")
    cheats = _cheats(args)
    if args.rom is not None:
        try:
            read_info(args.rom)
        except (OSError, CartridgeError) as error:
            raise _file_problem(error) from None
    movie = _load_movie(args.movie) if args.movie is not None else None
    if args.record is not None:
        from .movie import MovieError, movie_format
        try:
            movie_format(args.record)
        except MovieError as error:
            raise _Failure(str(error), BAD_FILE) from None
    try:
        play(args.rom, scale=args.scale, aspect=args.aspect, keymap=keymap, sound=not args.mute,
             screenshots=args.screenshots, quit_after=args.quit_after, verbose=args.verbose, movie=movie,
             record=args.record, bios=args.fds_bios, auto_sides=args.auto_sides, cheats=cheats)
    except PlayError as error:
        raise _Failure(str(error), error.status) from None
    except (OSError, CartridgeError) as error:
        raise _file_problem(error) from None


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="vintara", description="Run NES cartridges with the vintara emulator.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    run_parser = commands.add_parser(
        "run", help="run a cartridge headless and write its picture, animation and sound",
        description="Runs a cartridge (the built-in demo without ROM) without a display and prints one summary "
                    "line: frames, emulated seconds, wall seconds, frames per second and the multiple of real time.")
    run_parser.add_argument("rom", nargs="?", help="iNES cartridge image (default: the built-in demo)")
    run_parser.add_argument("--frames", type=_positive, metavar="N",
                            help="frames to run (default: the movie's length with --movie, else 600, about 10 s "
                                 "of the console's time)")
    run_parser.add_argument("--movie", metavar="FILE",
                            help="play an FM2 (FCEUX) or BK2 (BizHawk) movie from its start: power-on, or the "
                                 "state it carries")
    run_parser.add_argument("--png", metavar="FILE", help="write the last picture as a PNG file")
    run_parser.add_argument("--gif", metavar="FILE", help="write the run as an animated GIF")
    run_parser.add_argument("--gif-every", type=_positive, default=3, metavar="K",
                            help="put every K-th frame into the GIF (default 3)")
    run_parser.add_argument("--wav", metavar="FILE", help="write the sound as a 44100 Hz mono 16-bit WAV file")
    run_parser.add_argument("--press", metavar="SCRIPT",
                            help='buttons to press, e.g. "120:Start,121:-,200-260:Right+B,300:2:A" '
                                 "(FRAME:BUTTONS from that frame on, START-END:BUTTONS for a while, "
                                 "2: for the second controller, - for none)")
    run_parser.add_argument("--input", metavar="FILE", help="read a button script (as --press) from a file")
    run_parser.add_argument("--verbose", action="store_true", help="show the console's start-up lines")
    _disk_options(run_parser)
    _cheat_options(run_parser)
    run_parser.set_defaults(handler=command_run)

    info_parser = commands.add_parser(
        "info", help="show what a cartridge image's header says, or which boards this version runs",
        description="Shows the header facts of iNES images without running them; without ROM, the boards "
                    "(iNES mapper numbers) this version runs. Exit status 2 when a file cannot be used.")
    info_parser.add_argument("roms", nargs="*", metavar="ROM")
    info_parser.set_defaults(handler=command_info)

    play_parser = commands.add_parser(
        "play", help="play a cartridge in a window with sound, keyboard and gamepads",
        description="Plays a cartridge (the built-in demo without ROM) in a window at the console's speed, "
                    "with sound. Player 1: arrows, X = A, Z = B, Enter = Start, Right Shift = Select; player 2: "
                    "W/A/S/D, H = A, G = B, 2 = Start, 1 = Select (change them in a key file). P pauses, N "
                    "advances one frame (while paused), hold Backspace to rewind and Tab to fast-forward, F2 "
                    "shows the frame counter and F3 the buttons held, F5 and F9 save and load state slot 1, F12 "
                    "writes a screenshot, Esc quits. Exit status 2 when there is no display or the file cannot "
                    "be used.")
    play_parser.add_argument("rom", nargs="?", help="iNES cartridge image (default: the built-in demo)")
    play_parser.add_argument("--scale", type=_positive, default=3, metavar="N",
                             help="window size as a multiple of the picture (default 3); the window is resizable")
    play_parser.add_argument("--aspect", choices=("1:1", "4:3"), default="1:1",
                             help="picture shape: 1:1 square pixels (default) or 4:3 like a television")
    play_parser.add_argument("--keys", metavar="FILE",
                             help="key mapping file (default: ~/.config/vintara/play.ini when it exists)")
    play_parser.add_argument("--show-keys", action="store_true",
                             help="print the key mapping in the key file's format and exit")
    play_parser.add_argument("--mute", action="store_true", help="play without sound")
    play_parser.add_argument("--screenshots", metavar="DIR", default=".",
                             help="folder for F12's screenshots (default: the current folder)")
    play_parser.add_argument("--quit-after", type=_seconds, metavar="SECONDS",
                             help="quit after this many seconds")
    play_parser.add_argument("--movie", metavar="FILE",
                             help="play an FM2 or BK2 movie from its start; the keys take over when it ends")
    play_parser.add_argument("--record", metavar="FILE",
                             help="record the session (from the --movie's start, if one is given) as an FM2 or "
                                  "BK2 movie (by the suffix), written when the window closes")
    play_parser.add_argument("--verbose", action="store_true", help="show the console's start-up lines")
    _disk_options(play_parser)
    _cheat_options(play_parser)
    play_parser.set_defaults(handler=command_play)

    bench_parser = commands.add_parser(
        "bench", help="measure frames per second of runFrame",
        description="Measures frames per second of runFrame per cartridge (the built-in demo without ROM): "
                    "the median of several runs.")
    bench_parser.add_argument("roms", nargs="*", metavar="ROM")
    bench_parser.add_argument("--frames", type=_positive, default=300, metavar="N", help="frames per run (default 300)")
    bench_parser.add_argument("--runs", type=_positive, default=5, metavar="N", help="runs per cartridge (default 5)")
    bench_parser.set_defaults(handler=command_bench)

    batch_parser = commands.add_parser(
        "batch", help="run many cartridges headless at once and write their pictures and facts",
        description="Runs each cartridge headless for N frames on worker processes (or a Ray cluster) and writes, "
                    "into DIR, its last picture as a PNG, one JSON line of facts per cartridge (results.jsonl: "
                    "frames, cycles, picture digest, the test result byte at $6000 of cartridges that report one) "
                    "and a summary table (summary.txt, also printed). Exit status 2 when a cartridge could not "
                    "run, 1 when a test cartridge did not pass, else 0. A folder stands for every *.nes file "
                    "in it and its subfolders (in any case: .NES too). A test cartridge that asks for the "
                    "Reset button ($6000 = $81) gets it pressed.")
    batch_parser.add_argument("roms", nargs="+", metavar="ROM", help="cartridge images or folders of them")
    batch_parser.add_argument("--frames", type=_positive, default=600, metavar="N",
                              help="frames to run per cartridge (default 600)")
    batch_parser.add_argument("--out", required=True, metavar="DIR", help="folder for the results (made if missing)")
    batch_parser.add_argument("--workers", type=_positive, metavar="K",
                              help="worker processes (default: one per processor); with --ray, the most jobs "
                                   "running at once (default: as many as the cluster runs)")
    batch_parser.add_argument("--ray", metavar="ADDRESS",
                              help='run on the Ray cluster at ADDRESS ("auto", "ray://host:10001", ...; "local" '
                                   'starts one on this machine); needs pip install "vintara[ray]"')
    batch_parser.add_argument("--press", metavar="SCRIPT", help="buttons to press in every cartridge (as for run)")
    batch_parser.add_argument("--input", metavar="FILE", help="read a button script (as --press) from a file")
    batch_parser.add_argument("--stop-on-result", action="store_true",
                              help="end a test cartridge early once it reports its result at $6000")
    batch_parser.set_defaults(handler=command_batch)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line ``argv`` (default: the process's); returns the exit status.

    Standard output closed by its reader (``vintara info | head -n 1``) ends
    the command quietly with status 141, as a shell reports a program ended by
    SIGPIPE."""
    try:
        try:
            return _run(argv)
        finally:
            sys.stdout.flush()  # so that a closed pipe shows here, not while the interpreter exits
    except BrokenPipeError:
        # Whatever is still buffered goes nowhere, so the exit's own flush finds no closed pipe.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return CLOSED_PIPE


def _run(argv: Optional[List[str]]) -> int:
    args = build_parser().parse_args(argv)
    try:
        args.handler(args)
    except _Failure as failure:
        if str(failure):
            print(f"vintara: error: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
