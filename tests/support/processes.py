"""Ending the helper processes tests start (servers, the program under test)."""
import subprocess


def stop_process(proc):
    """Terminates a process that is still running, kills it if it does not end within 5 s,
    and reaps it. Nothing for None or a process that has ended."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)
