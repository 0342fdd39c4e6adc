#!/usr/bin/env python3
"""Checks that every source file includes only headers of the libraries its
own library may use (its DEPS, followed transitively; tests add TEST_DEPS).

Usage: check_layers.py LAYERS_TSV SOURCE_ROOT
LAYERS_TSV has one line per library: name, folder, deps, test deps (comma
separated); umbrellas have no folder. Prints each offending include and exits
1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# The layers from the bottom up: (folders, library name prefixes). A file of
# one layer never includes a header of a layer above it, and no library or
# test target of a layer (its DEPS and TEST_DEPS, testing libraries
# included) links one, whether or not the higher layer's files exist yet.
# The operating system's layer lies below everything; above the engine come
# the application's data access, its modules, the desktop platform's
# stand-ins and the application itself.
LAYERS = [
    (("platform/os",), ("cvd_os",)),
    (("platform/image",), ("cvd_image",)),
    (("platform/db",), ("cvd_db",)),
    (("platform/ipc",), ("cvd_ipc",)),
    (("platform/odbc",), ("cvd_odbc",)),
    (("engine/foundation",), ("cvd_foundation",)),
    (("engine/storage",), ("cvd_storage",)),
    (("engine/language",), ("cvd_language",)),
    (("engine/sql",), ("cvd_sql",)),
    (("engine/session",), ("cvd_session",)),
    (("engine/runtime",), ("cvd_runtime",)),
    (("data",), ("cvd_data",)),
    (("modules",), ("cvd_modules",)),
    (("platform/ui", "platform/print"), ("cvd_ui", "cvd_print")),
    (("platform/report",), ("cvd_report",)),
    (("app",), ("cvd_app",)),
    (("tools",), ("cvd_tools", "mksample")),
]


# Qt is the desktop platform's: only these folders may include its headers
# (the folders listed as Qt-free inside them excepted), so that the engine,
# the data access, the modules and the fuzz targets build without it.
QT_FOLDERS = ("platform/ui", "platform/print", "platform/report", "app")
QT_FREE_INSIDE = ("app/base/stream", "app/model", "app/forms/window/presenter", "app/reports/component", "platform/report/model")
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*>)', re.M)


def qt_faults(root):
    """Qt includes in a file outside the folders that may use Qt."""
    def may_use_qt(rel):
        inside = lambda folders: any(rel == f or rel.startswith(f + "/") for f in folders)
        return inside(QT_FOLDERS) and not inside(QT_FREE_INSIDE)
    bad = []
    tops = [f for folders, _ in LAYERS for f in folders] + ["fuzz", "bench"]
    for top in tops:
        for dirpath, _, filenames in os.walk(os.path.join(root, top)):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if may_use_qt(rel):
                    continue
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in QT_INCLUDE.findall(text):
                    bad.append(f"{rel}: includes Qt ({inc.rstrip('>')}), which only "
                               f"{', '.join(QT_FOLDERS)} may use")
    return bad


# The operating system is reached through platform/os only: sockets and
# their polling, directory scans, file-system statistics, device control,
# terminals and whole-file locks (the engine's lock protocol is the OS
# layer's byte-range locks, never flock), and the file calls themselves
# (open, read, write, stat, chmod, rename, unlink, readlink, pipes: a file
# opened past the OS layer ignores every other opener's share modes, and a
# file saved past it is not saved atomically) are refused elsewhere, by the
# headers that declare them. Tests may use them to look at what the code
# left behind.
POSIX_FOLDER = "platform/os"
POSIX_HEADERS = re.compile(
    r'^\s*#\s*include\s+<(sys/socket|sys/un|sys/poll|poll|sys/select|sys/epoll|netdb|netinet/\w+|'
    r'arpa/inet|dirent|sys/statvfs|sys/statfs|sys/vfs|sys/ioctl|sys/file|termios|sys/signalfd|'
    r'sys/inotify|fcntl|unistd|sys/stat)\.h>', re.M)
# The file calls' headers, which the few places below may still include.
POSIX_FILE_HEADERS = ("fcntl", "unistd", "sys/stat")
# Where the file calls stay outside the OS layer, each with its reason. At
# most three; an entry that no longer includes them is a fault as well.
POSIX_ALLOWED = {
    "app/shell/main/program/runtime_main.cpp":
        "the kernel's signal pipe: a SIGTERM handler may do no more than write one byte "
        "into a pipe, which the event loop reads",
    "tools/selftest":
        "test programs that start the kernel as a process, signal it and look at the "
        "files and modes it left, like the tests/ folders",
}
POSIX_ALLOWED_MAX = 3


def posix_allowed(rel, header):
    return header in POSIX_FILE_HEADERS and any(
        rel == a or rel.startswith(a + "/") for a in POSIX_ALLOWED)


def posix_faults(root):
    """System headers of the OS layer included outside it."""
    bad = []
    tops = [f for folders, _ in LAYERS for f in folders]
    for top in tops:
        if top == POSIX_FOLDER:
            continue
        for dirpath, _, filenames in os.walk(os.path.join(root, top)):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                parts = rel.split("/")[:-1]
                if any(p.endswith("tests") or p == "testing" for p in parts):
                    continue
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in POSIX_HEADERS.findall(text):
                    if not posix_allowed(rel, inc):
                        bad.append(f"{rel}: includes <{inc}.h>, which only {POSIX_FOLDER} may use")
    return bad


def posix_allow_list_faults(root):
    """An allow-list longer than its bound, or with an entry that no longer
    needs its place."""
    bad = []
    if len(POSIX_ALLOWED) > POSIX_ALLOWED_MAX:
        bad.append(f"the file calls are allowed in {len(POSIX_ALLOWED)} places, at most "
                   f"{POSIX_ALLOWED_MAX}")
    include = re.compile(r'^\s*#\s*include\s+<(' + "|".join(POSIX_FILE_HEADERS) + r')\.h>', re.M)
    for entry in POSIX_ALLOWED:
        path = os.path.join(root, entry)
        files = [path] if os.path.isfile(path) else [
            os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs if f.endswith((".h", ".cpp"))]
        if not any(include.search(open(f, encoding="utf-8", errors="replace").read()) for f in files):
            bad.append(f"{entry}: allowed the file calls but includes none of their headers")
    return bad


# The language is reached through what it lists of itself among a session's
# language parts (TCvdServices::LanguagePart), never by asking an object for
# its run-time type: outside engine/language no file (tests, fuzz targets and
# benchmarks included) casts dynamically to a class the language declares,
# and the modules know the coder and the interpreter only by the interfaces
# of what they ask of them (module_coder.h, module_solver.h).
LANGUAGE_FOLDER = "engine/language"
LANGUAGE_CLASS = re.compile(r'^(?:class|struct)\s+(?:\[\[\w+\]\]\s+)?([TI]\w+)\b(?![^;{]*;)', re.M)
DYNAMIC_CAST = re.compile(r'dynamic_cast<\s*(?:const\s+)?(?:cvd::)?(\w+)\s*[*&]\s*>')
MODULES_FOLDER = "modules"
CONCRETE_LANGUAGE = re.compile(r'\bTCvdCore(?:Coder|Solver)\b')


def language_classes(root):
    names = set()
    for dirpath, _, filenames in os.walk(os.path.join(root, LANGUAGE_FOLDER)):
        for fn in filenames:
            if fn.endswith(".h"):
                text = open(os.path.join(dirpath, fn), encoding="utf-8", errors="replace").read()
                names.update(LANGUAGE_CLASS.findall(text))
    return names


def language_seam_faults(root):
    """Dynamic casts to the language's classes outside it, and the modules
    naming its concrete coder or interpreter."""
    names = language_classes(root)
    bad = []
    tops = [f for folders, _ in LAYERS for f in folders] + ["fuzz", "bench"]
    for top in tops:
        for dirpath, _, filenames in os.walk(os.path.join(root, top)):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel.startswith(LANGUAGE_FOLDER + "/"):
                    continue
                text = open(path, encoding="utf-8", errors="replace").read()
                for name in DYNAMIC_CAST.findall(text):
                    if name in names:
                        bad.append(f"{rel}: casts dynamically to the language's {name}; "
                                   f"find it with TCvdServices::LanguagePart")
                if rel.startswith(MODULES_FOLDER + "/"):
                    for name in sorted(set(CONCRETE_LANGUAGE.findall(text))):
                        bad.append(f"{rel}: names {name}; the modules take ICvdModuleCoder and "
                                   f"ICvdModuleSolver")
    return bad


# Folders of the application that stay free of Qt, so that they run in the
# engine's test style: no Qt header is included there and no Qt library is
# linked by their libraries.
QT_FREE_FOLDERS = ("app/base/stream", "app/model", "app/shell/odbcimport")
QT_INCLUDE_ANY = re.compile(r'^\s*#\s*include\s+[<"](Q[A-Za-z]*|qt[A-Za-z0-9]*)(/|>|")', re.M)


def qt_free_faults(root, libs, closure):
    """Qt includes and Qt links inside the folders that must stay without."""
    bad = []
    for folder in QT_FREE_FOLDERS:
        for dirpath, _, filenames in os.walk(os.path.join(root, folder)):
            for fn in filenames:
                if fn.endswith((".h", ".cpp")):
                    path = os.path.join(dirpath, fn)
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for inc in QT_INCLUDE_ANY.findall(text):
                        bad.append(f"{os.path.relpath(path, root)}: includes Qt ({inc[0]}) in {folder}")
    for name, (folder, _, test_deps) in libs.items():
        rel = os.path.relpath(folder, root).replace(os.sep, "/") if folder else ""
        if not any(rel == f or rel.startswith(f + "/") for f in QT_FREE_FOLDERS):
            continue
        reached = closure([name] + test_deps)
        reached |= {d for n in reached for d in libs[n][1]} | set(test_deps)
        for dep in sorted(reached):
            if dep.startswith("Qt") or dep.startswith("cvd_ui"):
                bad.append(f"{name} links {dep}, Qt in {rel}")
    return bad


# The application's folders show its floors: within any folder of app/, no
# sub-folder includes a sub-folder that includes it, directly or round a
# longer circle, so each folder holds one group of floors.
APP_FOLDER = "app"


def folder_edges(root, top=APP_FOLDER):
    """{(parent, child a, child b): an example "file: include"} for each
    include from sub-folder a of parent into its sibling b, at every depth
    below top."""
    edges = {}
    base = os.path.join(root, top)
    for dirpath, _, filenames in os.walk(base):
        for fn in filenames:
            if not fn.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, fn)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            text = open(path, encoding="utf-8", errors="replace").read()
            for inc in INCLUDE.findall(text):
                if not inc.startswith(top + "/"):
                    continue
                src, dst = rel.split("/")[:-1], inc.split("/")[:-1]
                common = 0
                while common < min(len(src), len(dst)) and src[common] == dst[common]:
                    common += 1
                if common < len(src) and common < len(dst):
                    key = ("/".join(src[:common]), src[common], dst[common])
                    edges.setdefault(key, f"{rel}: {inc}")
    return edges


def folder_cycle_faults(root, top=APP_FOLDER):
    """Sub-folders of one folder of app/ that include each other round a
    circle."""
    edges = folder_edges(root, top)
    graph = {}
    for parent, a, b in edges:
        graph.setdefault((parent, a), set()).add(b)

    def reaches(parent, start, goal):
        seen, todo = set(), [start]
        while todo:
            n = todo.pop()
            if n == goal:
                return True
            if n not in seen:
                seen.add(n)
                todo.extend(graph.get((parent, n), ()))
        return False

    bad = []
    for (parent, a, b), example in sorted(edges.items()):
        if reaches(parent, b, a):
            bad.append(f"{parent}/{a} includes {parent}/{b} ({example}), "
                       f"which includes {parent}/{a}")
    return bad


def folder_rank(relpath):
    """The layer of a path relative to the root; None outside every layer."""
    relpath = relpath.replace(os.sep, "/")
    for rank, (folders, _) in enumerate(LAYERS):
        for folder in folders:
            if relpath == folder or relpath.startswith(folder + "/"):
                return rank
    return None


def name_rank(name):
    for rank, (_, prefixes) in enumerate(LAYERS):
        if name.startswith(prefixes):
            return rank
    return None


def upward_faults(root, libs, closure):
    """Includes and DEPS/TEST_DEPS of a lower layer that name a higher one."""
    bad = []
    for rank, (folders, _) in enumerate(LAYERS):
        for lower in folders:
            base = os.path.join(root, lower)
            for dirpath, _, filenames in os.walk(base):
                for fn in filenames:
                    if not fn.endswith((".h", ".cpp")):
                        continue
                    path = os.path.join(dirpath, fn)
                    text = open(path, encoding="utf-8", errors="replace").read()
                    for inc in INCLUDE.findall(text):
                        inc_rank = folder_rank(inc)
                        if inc_rank is not None and inc_rank > rank:
                            bad.append(f"{os.path.relpath(path, root)}: {inc} lies in a layer above "
                                       f"{lower}")
    for name, (folder, deps, test_deps) in libs.items():
        if not folder:
            continue
        rank = folder_rank(os.path.relpath(folder, root))
        if rank is None:
            continue
        reached = closure([name] + test_deps)
        # A library not declared (yet) still counts by its name.
        reached |= {d for n in reached for d in libs[n][1]} | set(test_deps)
        for dep in sorted(reached):
            dep_folder = libs[dep][0] if dep in libs else ""
            dep_rank = (folder_rank(os.path.relpath(dep_folder, root)) if dep_folder
                        else name_rank(dep))
            if dep_rank is not None and dep_rank > rank:
                bad.append(f"{name} links {dep}, a library above "
                           f"{os.path.relpath(folder, root)}")
    return bad


# (file, include, refused) and (library, its folder, test deps, refused):
# each rule of the layer order once, and the order's allowed direction.
INCLUDE_CASES = [
    ("engine/storage/relation/relation.h", "engine/language/values/value.h", True),
    ("engine/storage/relation/relation.h", "engine/sql/parser.h", True),
    ("engine/storage/relation/relation.h", "engine/session/session.h", True),
    ("engine/storage/relation/relation.h", "engine/foundation/base/base.h", False),
    ("engine/foundation/base/base.h", "engine/storage/relation/relation.h", True),
    ("engine/language/values/value.h", "engine/sql/expr/condition.h", True),
    ("engine/language/values/value.h", "engine/storage/relation/relation.h", False),
    ("engine/sql/expr/condition.h", "engine/session/core/local_session.h", True),
    ("engine/sql/exec/tests/select_test.cpp", "engine/session/testing/test_session.h", True),
    ("engine/sql/expr/condition.h", "engine/language/values/value.h", False),
    ("engine/session/core/local_session.h", "engine/runtime/engine.h", True),
    ("engine/session/core/local_session.h", "engine/sql/expr/condition.h", False),
    ("engine/runtime/engine.h", "modules/forms/form.h", True),
    ("engine/runtime/engine.h", "engine/session/core/local_session.h", False),
    ("engine/foundation/base/base.h", "data/access/table.h", True),
    ("engine/session/core/local_session.h", "platform/ui/window.h", True),
    ("engine/sql/exec/executor.h", "platform/print/printer.h", True),
    ("engine/language/io/text_file.h", "app/designer/main.h", True),
    ("platform/os/path.h", "engine/foundation/base/base.h", True),
    ("engine/foundation/base/base.h", "platform/os/path.h", False),
    ("app/designer/main.h", "engine/runtime/engine.h", False),
    ("data/access/table.h", "modules/forms/form.h", True),
    ("modules/forms/form.h", "platform/ui/window.h", True),
    ("platform/ui/window.h", "app/shell/main.h", True),
    ("modules/forms/form.h", "data/access/table.h", False),
    ("app/shell/main.h", "platform/print/printer.h", False),
    ("platform/image/picture.h", "engine/foundation/base/base.h", True),
    ("platform/image/picture.h", "platform/os/path.h", False),
    ("engine/session/api/cvd_eng.h", "engine/runtime/engine.h", True),
]
LINK_CASES = [
    ("cvd_sql_exec", "engine/sql/exec", "cvd_session_core", True),
    ("cvd_sql_testing", "engine/sql/testing", "cvd_session_testing", True),
    ("cvd_language_routines", "engine/language/routines", "cvd_sql_exec", True),
    ("cvd_language_routines", "engine/language/routines", "cvd_storage_table", False),
    ("cvd_session_core", "engine/session/core", "cvd_runtime", True),
    ("cvd_session_sql_tests", "engine/session/database/sqltests", "cvd_sql_exec", False),
    ("cvd_runtime", "engine/runtime", "cvd_ui", True),
    ("cvd_runtime", "engine/runtime", "cvd_data", True),
    ("cvd_data", "data", "cvd_modules", True),
    ("cvd_modules", "modules", "cvd_runtime", False),
    ("cvd_os", "platform/os", "cvd_foundation_base", True),
    ("cvd_storage_table", "engine/storage/table", "cvd_language_values", True),
    ("cvd_image", "platform/image", "cvd_foundation_base", True),
    ("cvd_session_api", "engine/session/api", "cvd_runtime", True),
    ("cvd_modules_compiler", "modules/compiler", "cvd_runtime", False),
    ("cvd_modules_runtime", "modules/runtime", "cvd_ui", True),
    ("cvd_session_remote", "engine/session/remote", "cvd_runtime", True),
]
# (file, Qt include, refused): Qt only where the desktop begins.
QT_CASES = [
    ("engine/session/api/api_tables.cpp", "QtCore/QString", True),
    ("platform/image/picture.h", "QImage", True),
    ("modules/runtime/module.h", "QWidget", True),
    ("fuzz/targets/edit_mask.cpp", "QtGui/QValidator", True),
    ("app/base/stream/lmx_utils.h", "QtCore/QByteArray", True),
    ("app/base/standard_form.h", "QtWidgets/QWidget", False),
    ("platform/ui/core/application.h", "QApplication", False),
    ("platform/ui/widgets/mask_engine.h", "vector", False),
    ("platform/print/canvas.h", "QtGui/QPainter", False),
]


def self_test():
    """The check must refuse every upward include and link of the layer
    order in a tree where the higher layer does not exist yet, and accept
    the same tree with each downward one."""
    import tempfile
    failed = []
    for file, include, refused in INCLUDE_CASES:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, file)
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(f'#include "{include}"\n#include <vector>\n')
            tsv = os.path.join(root, "layers.tsv")
            with open(tsv, "w", encoding="utf-8") as f:
                f.write(f"cvd_probe\t{os.path.dirname(path)}\t\t\n")
            if (run(tsv, root, quiet=True) == 1) != refused:
                failed.append(f"{file} including {include}")
    for name, folder, test_dep, refused in LINK_CASES:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, folder))
            tsv = os.path.join(root, "layers.tsv")
            with open(tsv, "w", encoding="utf-8") as f:
                f.write(f"{name}\t{os.path.join(root, folder)}\t\t{test_dep}\n")
            if (run(tsv, root, quiet=True) == 1) != refused:
                failed.append(f"{name} linking {test_dep}")
    for file, include, refused in QT_CASES:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, file)
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(f'#include <{include}>\n')
            if bool(qt_faults(root)) != refused:
                failed.append(f"{file} including <{include}>")
    # A higher layer's library known by its folder, whatever its name.
    with tempfile.TemporaryDirectory() as root:
        for folder in ("engine/sql/exec", "engine/session/core"):
            os.makedirs(os.path.join(root, folder))
        tsv = os.path.join(root, "layers.tsv")
        with open(tsv, "w", encoding="utf-8") as f:
            f.write(f"cvd_sql_exec\t{os.path.join(root, 'engine/sql/exec')}\t\tcvd_helpers\n")
            f.write(f"cvd_helpers\t{os.path.join(root, 'engine/session/core')}\t\t\n")
        if run(tsv, root, quiet=True) != 1:
            failed.append("cvd_sql_exec linking a library of engine/session/core")
    # Qt stays out of the Qt-free application folders, by include and by link.
    for file, include, refused in [("app/model/form/mask.h", "<QtCore/QString>", True),
                                   ("app/base/stream/lmx_utils.cpp", "<QFile>", True),
                                   ("app/model/form/mask.h", "<queue>", False)]:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, file)
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"#include {include}\n")
            tsv = os.path.join(root, "layers.tsv")
            with open(tsv, "w", encoding="utf-8") as f:
                f.write(f"cvd_probe\t{os.path.dirname(path)}\t\t\n")
            if (run(tsv, root, quiet=True) == 1) != refused:
                failed.append(f"{file} including {include}")
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "app/model/form"))
        tsv = os.path.join(root, "layers.tsv")
        with open(tsv, "w", encoding="utf-8") as f:
            f.write(f"cvd_app_model_form\t{os.path.join(root, 'app/model/form')}\tQt6::Widgets\t\n")
        if run(tsv, root, quiet=True) != 1:
            failed.append("cvd_app_model_form linking Qt6::Widgets")
    # A look file may use what its library's tests use, as a test file may;
    # the library's own files may not, and no other library includes it.
    for file, include, refused in [("platform/ui/lower/look/x_look.cpp", "platform/ui/helper/h.h", False),
                                   ("platform/ui/lower/x.cpp", "platform/ui/helper/h.h", True),
                                   ("platform/ui/other/y.cpp", "platform/ui/lower/look/z.h", True)]:
        with tempfile.TemporaryDirectory() as root:
            for made in (file, include):
                os.makedirs(os.path.dirname(os.path.join(root, made)), exist_ok=True)
            with open(os.path.join(root, include), "w", encoding="utf-8") as f:
                f.write("#pragma once\n")
            with open(os.path.join(root, file), "w", encoding="utf-8") as f:
                f.write(f'#include "{include}"\n')
            tsv = os.path.join(root, "layers.tsv")
            with open(tsv, "w", encoding="utf-8") as f:
                for name, folder, test_deps in (("cvd_ui_lower", "platform/ui/lower", "cvd_ui_helper"),
                                                ("cvd_ui_helper", "platform/ui/helper", ""),
                                                ("cvd_ui_other", "platform/ui/other", "cvd_ui_lower")):
                    os.makedirs(os.path.join(root, folder), exist_ok=True)
                    f.write(f"{name}\t{os.path.join(root, folder)}\t\t{test_deps}\n")
            if (run(tsv, root, quiet=True) == 1) != refused:
                failed.append(f"{file} including {include}")
    # The system's sockets, polls, directory scans and locks only in the OS
    # layer; tests may look.
    for file, include, refused in [("engine/session/remote/channel.cpp", "sys/socket.h", True),
                                   ("engine/session/remote/server.cpp", "poll.h", True),
                                   ("engine/session/remote/tls_channel.cpp", "netdb.h", True),
                                   ("data/server/x.cpp", "poll.h", True),
                                   ("modules/objects/x.cpp", "dirent.h", True),
                                   ("modules/objects/x.cpp", "sys/statvfs.h", True),
                                   ("modules/objects/comm_object.cpp", "termios.h", True),
                                   ("modules/objects/comm_object.h", "sys/file.h", True),
                                   ("platform/os/serial_port.cpp", "termios.h", False),
                                   ("app/shell/x.cpp", "sys/ioctl.h", True),
                                   ("engine/storage/txn/x.cpp", "sys/file.h", True),
                                   ("platform/print/x.cpp", "netdb.h", True),
                                   ("platform/os/channel.cpp", "sys/socket.h", False),
                                   ("engine/session/remote/tests/x_test.cpp", "sys/socket.h", False),
                                   ("engine/session/remote/x.cpp", "sys/types.h", False),
                                   ("modules/objects/system_object.cpp", "fcntl.h", True),
                                   ("app/shell/lifecycle/project_lifecycle.cpp", "sys/stat.h", True),
                                   ("engine/session/remote/server_config.cpp", "unistd.h", True),
                                   ("app/shell/main/runtime_start.cpp", "unistd.h", True),
                                   ("platform/os/file.cpp", "fcntl.h", False),
                                   ("app/shell/main/program/runtime_main.cpp", "unistd.h", False),
                                   ("app/shell/main/program/runtime_main.cpp", "sys/socket.h", True),
                                   ("tools/selftest/sample_selftest.cpp", "sys/stat.h", False),
                                   ("tools/mkruntime/runtime_writer.cpp", "sys/stat.h", True)]:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, file)
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"#include <{include}>\n")
            if bool(posix_faults(root)) != refused:
                failed.append(f"{file} including <{include}>")
    # The language by its parts and interfaces, never by a run-time type.
    for file, text, refused in [
            ("modules/runtime/x.cpp", "auto& s = dynamic_cast<TCvdCoreSolver&>(*p);", True),
            ("engine/sql/exec/x.cpp", "auto* v = dynamic_cast<const cvd::TCvdLanguageVariables*>(p);", True),
            ("fuzz/targets/x.cpp", "auto* v = dynamic_cast<TCvdLanguageVariables*>(p);", True),
            ("engine/session/api/tests/x_test.cpp", "auto* v = dynamic_cast<TCvdLanguageVariables *>(p);", True),
            ("modules/compiler/x.h", "class TCvdCoreCoder;", True),
            ("modules/jobs/x.cpp", "ICvdModuleSolver& s = c.Solver();", False),
            ("engine/language/runtime/x.cpp", "auto* v = dynamic_cast<TCvdLanguageVariables*>(p);", False),
            ("engine/sql/exec/x.cpp", "auto* r = dynamic_cast<TCvdResultSet*>(p);", False),
            ("engine/sql/exec/x.cpp", "auto* s = services.LanguagePart<TCvdCoreSolver>();", False)]:
        with tempfile.TemporaryDirectory() as root:
            header = os.path.join(root, "engine/language/interpreter/solver.h")
            os.makedirs(os.path.dirname(header))
            with open(header, "w", encoding="utf-8") as f:
                f.write("class TCvdResultSet;\nclass TCvdCoreSolver final : public A,\n    public B {\n};\n"
                        "class TCvdLanguageVariables final : public TCvdVariables {};\n")
            path = os.path.join(root, file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            if bool(language_seam_faults(root)) != refused:
                failed.append(f"{file}: {text}")
    if len(POSIX_ALLOWED) > POSIX_ALLOWED_MAX or not all(r.strip() for r in POSIX_ALLOWED.values()):
        failed.append("the file calls' allow-list is longer than its bound or has an entry without a reason")
    with tempfile.TemporaryDirectory() as root:
        if len(posix_allow_list_faults(root)) != len(POSIX_ALLOWED):
            failed.append("an allow-list entry that includes no file call was not refused")
    # The application's folders include each other one way only.
    for files, refused in [
            ({"app/forms/a.cpp": "app/shell/b.h", "app/shell/b.cpp": "app/base/c.h"}, False),
            ({"app/forms/a.cpp": "app/shell/b.h", "app/shell/b.cpp": "app/forms/c.h"}, True),
            ({"app/forms/a.cpp": "app/reports/b.h", "app/reports/b.cpp": "app/shell/c.h",
              "app/shell/c.cpp": "app/forms/d.h"}, True),
            ({"app/shell/x/a.cpp": "app/shell/y/b.h", "app/shell/y/tests/b_test.cpp": "app/shell/x/a.h"}, True),
            ({"app/shell/x/a.cpp": "app/shell/y/b.h", "app/shell/y/b.cpp": "app/shell/z.h"}, False),
            ({"app/forms/a.cpp": "app/forms/b.h", "app/forms/b.cpp": "app/forms/a.h"}, False)]:
        with tempfile.TemporaryDirectory() as root:
            for file, include in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, file)), exist_ok=True)
                with open(os.path.join(root, file), "w", encoding="utf-8") as f:
                    f.write(f'#include "{include}"\n')
            if bool(folder_cycle_faults(root)) != refused:
                failed.append(f"app folders {sorted(files.items())}")
    if failed:
        for f in failed:
            print(f"self test failed: {f}")
        return 1
    print("upward includes and links refused, Qt outside its folders refused, "
          "the system's calls outside the OS layer refused, the language's classes "
          "cast outside it refused, app folders in circles refused")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    return run(sys.argv[1], sys.argv[2])


def run(tsv, root, quiet=False):
    root = os.path.realpath(root)
    libs = {}
    for line in open(tsv, encoding="utf-8"):
        if not line.strip():
            continue
        name, folder, deps, test_deps = (line.rstrip("\n").split("\t") + ["", "", "", ""])[:4]
        libs[name] = (os.path.realpath(folder) if folder else "",
                      [d for d in deps.split(",") if d], [d for d in test_deps.split(",") if d])

    def closure(names):
        seen, todo = set(), list(names)
        while todo:
            n = todo.pop()
            if n in seen or n not in libs:
                continue
            seen.add(n)
            todo.extend(libs[n][1])
        return seen

    folders = sorted(((f, n) for n, (f, _, _) in libs.items() if f), key=lambda x: -len(x[0]))

    # A library's tests/ and look/ files are programs beside it (the tests,
    # the pictures of scripts/ui-look): they may use its TEST_DEPS too, and
    # no other library may include them.
    def owner(path):
        for folder, name in folders:
            if path == folder or path.startswith(folder + os.sep):
                rest = os.path.relpath(path, folder).split(os.sep)
                return name, rest[0] in ("tests", "look")
        return None, False

    bad = []
    for folder, name in folders:
        for dirpath, dirnames, filenames in os.walk(folder):
            for fn in filenames:
                if not fn.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fn)
                lib, is_test = owner(path)
                if lib != name:
                    continue  # a nested library's file
                allowed = closure([name] + (libs[name][2] if is_test else []))
                text = open(path, encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    target = os.path.realpath(os.path.join(root, inc))
                    if not os.path.exists(target):
                        continue  # a system or relative header
                    inc_lib, inc_test = owner(target)
                    if inc_lib is None:
                        continue
                    if inc_test and not (inc_lib == name and is_test):
                        bad.append(f"{os.path.relpath(path, root)}: {inc} is another library's test file")
                    elif inc_lib not in allowed:
                        bad.append(f"{os.path.relpath(path, root)}: {inc} belongs to {inc_lib}, "
                                   f"which {name}{' tests' if is_test else ''} may not use")
    bad += upward_faults(root, libs, closure)
    bad += qt_faults(root)
    bad += qt_free_faults(root, libs, closure)
    bad += posix_faults(root)
    bad += language_seam_faults(root)
    bad += folder_cycle_faults(root)
    if not quiet:
        bad += posix_allow_list_faults(root)
    if not quiet:
        for b in bad:
            print(b)
        print(f"{len(bad)} layering faults")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
