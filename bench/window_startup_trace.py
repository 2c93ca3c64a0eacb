# gdb script of bench/window_startup.sh --trace: logs, with the wall-clock time, every call the
# page makes to the shell and every answer the back end gives, then ends the launcher after 30 s.
import os
import signal
import threading
import time

import gdb

LOG = open(os.environ["TRACE_LOG"], "a", buffering=1)
ended = []


def log(text):
    LOG.write("%.3f page: %s\n" % (time.time(), text))


def end_later():
    if not ended:
        ended.append(gdb.selected_inferior().pid)
        threading.Timer(30.0, lambda: os.kill(ended[0], signal.SIGKILL)).start()


class Call(gdb.Breakpoint):
    def stop(self):
        end_later()
        name = gdb.parse_and_eval("name")
        log("call " + name["_M_str"].string(length=int(name["_M_len"])))
        return False


class Answer(gdb.Breakpoint):
    def stop(self):
        value = gdb.parse_and_eval("id")["m_value"]
        log("answer to call %d" % int(value["number_unsigned"]))
        return False


gdb.execute("set pagination off")
gdb.execute("set breakpoint pending on")
Call("velmoran::shell::PageRouter::route")
Answer("velmoran::shell::PageConnection::answer")
gdb.execute("run")
