#!/usr/bin/env python3
"""The layering fence: fails, naming the file and the include, when a source includes what its
library does not link.

Rules, all read from the tree itself:
- Libraries and their links come from the CMake files: kyv_library(<lib> DIR <folder> DEPS ...),
  add_library(<lib> ...) and target_link_libraries(<lib> ...). A library may include its own
  folder and the folders of every library it links, directly or through those it links. A
  folder's library is kyv_<folder> (kyv_platform_<sub> under platform/) when no DIR says
  otherwise, so a new library is fenced as soon as it declares its links.
- Programs (tests/, tools/, bench/, fuzz/, and any folder outside the libraries whose CMake file
  links programs to them) may include what they link (kyv_tests(<folder> LIBS
  ...) for tests/<folder>, kyv_fuzz_target(<name> <source> LIBS ...) for fuzz/,
  target_link_libraries of their targets) and each other's headers.
- Inside a library that has a ladder in docs/ARCHITECTURE.md (section "Ladders"), a sub-folder
  includes only its own rung and those below it; files at the library's root stand above all.
- Operating-system headers (POSIX, windowing, GPU, fonts, sound) belong to platform/ alone;
  the system's code asks platform/ for them.

Usage: tools/layering.py [--root DIR]. Exit status 0 when the tree keeps the fence, 1 otherwise.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
PROGRAM_TREES = ("tests", "tools", "bench", "fuzz")
SKIPPED_DIRS = {"build", ".git", ".ci"}
ARCHITECTURE = "docs/ARCHITECTURE.md"

OS_HEADER = re.compile(
    r"^(sys/|unistd\.h$|fcntl\.h$|dlfcn\.h$|pthread\.h$|signal\.h$|spawn\.h$|dirent\.h$|"
    r"poll\.h$|link\.h$|iconv\.h$|langinfo\.h$|termios\.h$|sched\.h$|semaphore\.h$|pwd\.h$|"
    r"grp\.h$|syslog\.h$|SDL2?/|SDL\.h$|X11/|EGL/|GLES\d*/|GL/|KHR/|ft2build\.h$|freetype/|"
    r"fontconfig/|hb\.h$|hb-|harfbuzz/|fribidi/|alsa/|pulse/|wayland-)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CALL = re.compile(r"\b(kyv_library|kyv_resource_library|add_library|target_link_libraries|"
                  r"kyv_tests|kyv_fuzz_target)\s*\(([^()]*)\)", re.S)
LADDER_LINE = re.compile(r"^\s*[-*]\s*`([\w/]+)/`\s*:\s*(.*)$")


def rel(root, path):
    return os.path.relpath(path, root).replace(os.sep, "/")


def cmake_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
        if "CMakeLists.txt" in filenames:
            yield os.path.join(dirpath, "CMakeLists.txt")


def conventional_folder(lib):
    name = lib[len("kyv_"):]
    if name.startswith("platform_"):
        return "platform/" + name[len("platform_"):]
    return name


class Project:
    def __init__(self, root):
        self.root = root
        self.links = {}  # library -> set of libraries it links directly
        self.folders = {}  # library -> folder
        self.program_links = {}  # program folder -> set of libraries
        self.ladders = {}  # library folder -> [sub-folder, ...] bottom first
        self.errors = []
        self.read_cmake()
        self.read_ladders()
        # Folders of programs outside every library (a player's executable, say) are program
        # trees too.
        self.program_trees = set(PROGRAM_TREES) | {
            folder.split("/")[0] for folder in self.program_links
            if self.library_of(folder + "/") is None}

    def declare(self, lib, folder=None):
        self.links.setdefault(lib, set())
        if folder is not None:
            self.folders[lib] = folder
        else:
            self.folders.setdefault(lib, conventional_folder(lib))

    def read_cmake(self):
        for path in cmake_files(self.root):
            here = rel(self.root, os.path.dirname(path))
            here = "" if here == "." else here
            text = re.sub(r"#[^\n]*", "", open(path, encoding="utf-8", errors="replace").read())
            for kind, args in CALL.findall(text):
                words = args.split()
                if not words:
                    continue
                target, rest = words[0], words[1:]
                kyv = {w for w in rest if re.fullmatch(r"kyv_\w+", w)}
                if kind in ("kyv_library", "kyv_resource_library"):
                    folder = None
                    if "DIR" in rest and rest.index("DIR") + 1 < len(rest):
                        folder = self.folder_arg(rest[rest.index("DIR") + 1], here)
                    self.declare(target, folder)
                    self.links[target] |= kyv
                elif kind == "add_library" and target.startswith("kyv_"):
                    sources = [w for w in rest if w.endswith(SOURCE_SUFFIXES)]
                    folder = None
                    if sources:
                        dirs = {os.path.dirname(self.folder_arg(s, here)) for s in sources}
                        folder = os.path.commonpath(sorted(dirs)).replace(os.sep, "/")
                    self.declare(target, folder)
                elif kind == "target_link_libraries":
                    if target.startswith("kyv_"):
                        self.declare(target)
                        self.links[target] |= kyv
                    elif kyv and here:
                        self.program_links.setdefault(here, set()).update(kyv)
                elif kind == "kyv_tests":
                    self.program_links.setdefault("tests/" + target, set()).update(kyv)
                elif kind == "kyv_fuzz_target":
                    self.program_links.setdefault(here, set()).update(kyv)

    def folder_arg(self, word, here):
        """A path argument of a CMake call, from the project's root."""
        if word.startswith("${CMAKE_SOURCE_DIR}"):
            word = word[len("${CMAKE_SOURCE_DIR}"):].lstrip("/")
        else:
            word = word.replace("${CMAKE_CURRENT_SOURCE_DIR}", ".")
            word = os.path.join(here, word)
        return os.path.normpath(word).replace(os.sep, "/")

    def read_ladders(self):
        path = os.path.join(self.root, ARCHITECTURE)
        if not os.path.exists(path):
            return
        in_section = False
        for line in open(path, encoding="utf-8"):
            if line.startswith("#"):
                in_section = line.lstrip("#").strip().lower().startswith("ladders")
                continue
            m = LADDER_LINE.match(line) if in_section else None
            if m:
                self.ladders[m.group(1)] = re.findall(r"`([\w.-]+)/?`", m.group(2))

    def closure(self, libs):
        seen, todo = set(), list(libs)
        while todo:
            lib = todo.pop()
            if lib in seen:
                continue
            seen.add(lib)
            todo.extend(self.links.get(lib, ()))
        return seen

    def library_of(self, path):
        """The library whose folder holds path (the longest folder wins), or None."""
        best = None
        for lib, folder in self.folders.items():
            if path.startswith(folder + "/") and (best is None or
                                                  len(folder) > len(self.folders[best])):
                best = lib
        return best

    def program_of(self, path):
        best = None
        for folder in self.program_links:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
        return best


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and
                             not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield rel(root, os.path.join(dirpath, name))


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def resolve(root, path, quote, name):
    """The tree's file that an include names, or None for a header from outside the tree."""
    candidates = [name]
    if quote == '"':
        candidates.insert(0, os.path.join(os.path.dirname(path), name))
    for c in candidates:
        c = os.path.normpath(c).replace(os.sep, "/")
        if not c.startswith("../") and os.path.isfile(os.path.join(root, c)):
            return c
    return None


def rung(project, lib, path):
    """Position of path on its library's ladder (root files stand on top); None when the
    library has no ladder; -1 for a sub-folder that is not on it."""
    folder = project.folders[lib]
    ladder = project.ladders.get(folder)
    if ladder is None:
        return None
    parts = path[len(folder) + 1:].split("/")
    if len(parts) == 1:
        return len(ladder)
    return ladder.index(parts[0]) if parts[0] in ladder else -1


def check(root):
    project = Project(root)
    faults = []
    undeclared = set()
    for path in source_files(root):
        lib = project.library_of(path)
        top = path.split("/")[0]
        program = project.program_of(path) if top in project.program_trees else None
        if lib is None and top not in project.program_trees:
            parts = path.split("/")
            undeclared.add("/".join(parts[:2]) if top == "platform" and len(parts) > 2 else top)
            continue
        if lib is not None and top not in project.program_trees:
            allowed = project.closure([lib])
            own = lib
        else:
            # Shared helpers of a program tree (tests/support) serve all of its programs.
            links = project.program_links.get(program) if program else set().union(
                *(v for k, v in project.program_links.items() if k.split("/")[0] == top))
            allowed = project.closure(links)
            own = None
        where = rung(project, lib, path) if own else None
        if where == -1:
            faults.append("%s: its folder is not on the ladder of %s/ in %s" %
                          (path, project.folders[lib], ARCHITECTURE))
        for number, quote, name in includes(root, path):
            said = "%s:%d: includes %s%s%s" % (path, number, quote, name,
                                               ">" if quote == "<" else '"')
            if own and not project.folders[own].startswith("platform/") and \
                    OS_HEADER.match(name):
                faults.append("%s, an operating-system header outside platform/" % said)
                continue
            target = resolve(root, path, quote, name)
            if target is None:
                continue
            target_top = target.split("/")[0]
            if not own and target_top in project.program_trees:
                continue
            target_lib = project.library_of(target)
            if target_lib is None:
                faults.append("%s, which belongs to no library" % said)
                continue
            if target_lib not in allowed:
                who = own or "the programs of %s/" % (program or top)
                faults.append("%s (%s), which %s does not link" % (said, target_lib, who))
                continue
            if own and target_lib == own and where is not None and where >= 0:
                there = rung(project, own, target)
                if there == -1:
                    faults.append("%s, whose folder is not on the ladder of %s/ in %s" %
                                  (said, project.folders[own], ARCHITECTURE))
                elif there > where:
                    faults.append("%s, a folder above its own on the ladder of %s/" %
                                  (said, project.folders[own]))
    for folder in sorted(undeclared):
        faults.append("%s/: sources of no library in the CMake files (kyv_%s)" %
                      (folder, folder.replace("/", "_")))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    faults = check(os.path.abspath(args.root))
    for fault in faults:
        print(fault)
    if faults:
        print("layering fence: %d wrong include(s)" % len(faults), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
