#include "platform/exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvane::platform {

std::string replace_process(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Text still buffered here would be lost with the process image.
    std::fflush(nullptr);
    ::execv(program.c_str(), args.data());
    return std::strerror(errno);
}

} // namespace tolvane::platform
