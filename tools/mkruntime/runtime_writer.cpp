/*
 * Builds a project's runtime by having objcopy swap the start section in a copy of the kernel.
 * Data passes between the steps as files that share one random stem beside the output: the dumped
 * old section, the new section and the finished program. The old section is parsed before the new
 * one is written, so an unsuitable kernel stops the run early. The output name is touched only in
 * the last step, and the temporary files go on every way out of the function.
 */
#include "tools/mkruntime/runtime_writer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/shell/start/start_block.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/temp_dir.h"

extern char** environ;

namespace cvd::tools {

namespace {

// Runs objcopy with Args (no shell); raises when it fails.
void RunObjcopy(std::vector<std::string> args) {
  // posix_spawn takes this entry as a path and does not search PATH, so CVD_OBJCOPY must name the
  // file itself.
  args.insert(args.begin(), CVD_OBJCOPY);
  std::vector<char*> argv;
  // The pointers borrow the strings' own buffers, so args must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw EMakeRuntimeError("objcopy cannot be started");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // The exit code means something only after a normal exit; a child ended by a signal counts as
  // failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw EMakeRuntimeError("objcopy failed");
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw EMakeRuntimeError("cannot read " + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffer, so a full disk shows in the stream's state before the check below.
  out.close();
  if (!out) throw EMakeRuntimeError("cannot write " + name);
}

// Removes the files it names when it goes.
struct TTempFiles {
  std::vector<std::string> Names;
  ~TTempFiles() {
    for (const std::string& n : Names) std::remove(n.c_str());
  }
};

}  // namespace

void MakeRuntime(const TRuntimeRequest& request) {
  // Refused values raise before any file is made.
  const shell::TStartBlockBytes block = shell::EncodeStartBlock(request.ProjectFileName, request.StartMode,
                                                                request.MasterPassword, request.ProjectKey);
  const std::string stem = request.Output + ".mkruntime-" + os::RandomLowerCaseName(12);
  TTempFiles temp{{stem + ".old", stem + ".junk", stem + ".new", stem + ".exe"}};

  // Without an output name objcopy would rewrite its input; the unwanted copy goes to the .junk
  // file and the kernel stays untouched.
  RunObjcopy({"--dump-section", std::string(shell::kStartSectionName) + "=" + temp.Names[0], request.Kernel,
              temp.Names[1]});
  shell::TStartBlockBytes old{};
  if (!shell::BlockOfSection(ReadFile(temp.Names[0]), old))
    throw EMakeRuntimeError(request.Kernel + " has no start section of this kernel's layout");

  auto section = shell::StartSectionBytes(block);
  WriteFile(temp.Names[2], section.data(), section.size());
  RunObjcopy({"--update-section", std::string(shell::kStartSectionName) + "=" + temp.Names[2], request.Kernel,
              temp.Names[3]});
  shell::WipeBytes(section.data(), section.size());
  // The runtime is saved as every file is: the old one or the whole new
  // one under the name, a new one as executable as the kernel.
  uint32_t mode = 0755;
  (void)os::PathMode(request.Kernel, mode);
  const os::THandle made = os::FileOpen(temp.Names[3], os::kAccessRead, os::kDenyWrite);
  // The replace runs only with a valid handle, and the handle is closed before a failure is
  // raised.
  const bool saved = made != os::kInvalidHandle && os::FileReplace(request.Output, made, mode);
  if (made != os::kInvalidHandle) os::FileClose(made);
  if (!saved) throw EMakeRuntimeError("cannot write " + request.Output);
}

}  // namespace cvd::tools
