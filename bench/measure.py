"""Runs and measures the benchmark's commands: wall time in interleaved
rounds, instructions under cachegrind, and peak memory.

A command is a record: its name, argument list, working directory, the file
its standard output goes to, the files it makes (deleted before every run,
so that every run starts from the same directory) and the exit status it is
known to end with.

Design notes:
- Rounds are interleaved: round r runs every command once, A B C ..., then
  round r + 1 does it again. Load drift on the shared machine so hits every
  command alike, and the median over the rounds is held against the peers'
  medians of the same rounds.
- A timed run is started with posix_spawn (a vfork under the hood, no shell)
  straight from this process and waited for with wait4, so the figure is the
  time from the start of the spawn to the reaping of the child, the same for
  every command.
- Peak memory cannot come from those runs: a vforked child shares this
  process's memory until its exec, and the kernel counts that towards the
  child's peak. It comes from one run under GNU time, which forks from its
  own small image.
- Instruction counts come from one run under cachegrind without its cache
  simulation. They are user-space instructions only, and they do not move
  with the machine's load.
"""

import os
import re
import statistics
import subprocess
import time
from pathlib import Path

TIME_PROGRAM = "/usr/bin/time"
VALGRIND = "valgrind"
INSTRUCTIONS = re.compile(rb"I\s+refs:\s+([\d,]+)")
PEAK_RSS = re.compile(rb"Maximum resident set size \(kbytes\): (\d+)")


class MeasureError(Exception):
    pass


def command(name, argv, cwd, stdout, makes, output_bytes, **extra):
    record = {"name": name, "argv": [str(a) for a in argv], "cwd": Path(cwd),
              "stdout": Path(cwd) / stdout, "makes": [Path(cwd) / m for m in makes],
              "output_bytes": output_bytes, "status": None}
    record.update(extra)
    return record


def clean(cmd):
    for path in cmd["makes"] + [cmd["stdout"]]:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def spawn(cmd, prefix=()):
    """Starts the command in its directory with standard input from /dev/null
    and standard output to its file; gives the wall time in seconds and the
    exit status."""
    argv = list(prefix) + cmd["argv"]
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, str(cmd["stdout"]),
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    os.chdir(cmd["cwd"])
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    return elapsed, os.waitstatus_to_exitcode(status)


def first_run(cmd):
    """One run from a clean directory that fixes the exit status every later
    run must end with; the caller checks what it made."""
    clean(cmd)
    _, cmd["status"] = spawn(cmd)


def time_rounds(commands, rounds, warmup=1):
    """Runs every command once per round, in order, for `warmup` untimed and
    `rounds` timed rounds; fills in each command's list of times."""
    for cmd in commands:
        cmd["times"] = []
    for r in range(warmup + rounds):
        for cmd in commands:
            clean(cmd)
            elapsed, status = spawn(cmd)
            if status != cmd["status"]:
                raise MeasureError(f"{cmd['name']} ended with status {status} in round {r}, "
                                   f"{cmd['status']} before")
            if r >= warmup:
                cmd["times"].append(elapsed)
    for cmd in commands:
        clean(cmd)


def count_instructions(cmd):
    """User-space instructions of one run under cachegrind."""
    clean(cmd)
    os.chdir(cmd["cwd"])
    result = subprocess.run([VALGRIND, "--tool=cachegrind", "--cache-sim=no",
                             "--cachegrind-out-file=/dev/null"] + cmd["argv"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    clean(cmd)
    match = INSTRUCTIONS.search(result.stderr)
    if result.returncode != cmd["status"] or not match:
        raise MeasureError(f"cachegrind gave no count for {cmd['name']} "
                           f"(status {result.returncode})")
    cmd["instructions"] = int(match.group(1).replace(b",", b""))


def peak_rss(cmd):
    """Peak resident memory in KiB of one run under GNU time."""
    clean(cmd)
    os.chdir(cmd["cwd"])
    with open(cmd["stdout"], "wb") as out:
        result = subprocess.run([TIME_PROGRAM, "-v"] + cmd["argv"], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.PIPE)
    clean(cmd)
    match = PEAK_RSS.search(result.stderr)
    if not match:
        raise MeasureError(f"no peak memory figure for {cmd['name']}")
    cmd["rss"] = int(match.group(1))


def median(cmd):
    return statistics.median(cmd["times"])


def spread(cmd):
    """The interquartile range as a share of the median."""
    q = statistics.quantiles(cmd["times"], n=4)
    return (q[2] - q[0]) / median(cmd)
