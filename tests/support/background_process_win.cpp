/*
 * Starts a child with CreateProcessW and keeps its process handle, on which the other methods wait
 * or query. That handle stays signalled once the process has ended, so running() and wait() can be
 * called repeatedly and in either order. The destructor ends a child that still runs, waits for
 * it, then closes the handle.
 */
#include "support/background_process.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/win_text.h"

#include <windows.h>

#include <system_error>

namespace tolvane::testing {

struct BackgroundProcess::Handle {
    HANDLE process = nullptr;
};

namespace {

// Quoted for the child's own command-line parsing; the tests pass no quotes or backslashes
// before a quote.
std::wstring quoted(const std::string& text) {
    return L"\"" + platform::win::widen(text) + L"\"";
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args)
    : handle_(new Handle) {
    // The program's name comes first because the child takes the first item of its command line as
    // its own name.
    std::wstring command = quoted(program);
    for (const auto& a : args) {
        command += L" " + quoted(a);
    }
    // TRUE makes the NUL handle inheritable; without it the child could not use it as its output.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    // Errors still go to the test's own error stream; only standard output is discarded.
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const std::wstring exe = platform::win::widen(program);
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    const BOOL ok = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Read before CloseHandle, which could replace the last error.
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    if (null != INVALID_HANDLE_VALUE) {
        ::CloseHandle(null);
    }
    if (!ok) {
        // The destructor does not run when the constructor throws, so the handle object is freed
        // here.
        delete handle_;
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "cannot start " + program);
    }
    ::CloseHandle(info.hThread);
    handle_->process = info.hProcess;
}

BackgroundProcess::~BackgroundProcess() {
    // A timeout of zero only asks whether the process has ended, without waiting.
    if (::WaitForSingleObject(handle_->process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(handle_->process, 1);
        ::WaitForSingleObject(handle_->process, INFINITE);
    }
    ::CloseHandle(handle_->process);
    delete handle_;
}

bool BackgroundProcess::running() const {
    return ::WaitForSingleObject(handle_->process, 0) == WAIT_TIMEOUT;
}

unsigned long BackgroundProcess::id() const {
    return ::GetProcessId(handle_->process);
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds limit) {
    // Returns as soon as the process ends, not at the full limit. The exit code is read only after
    // that, since a running process reports STILL_ACTIVE instead.
    if (::WaitForSingleObject(handle_->process, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(handle_->process, &code);
    return static_cast<int>(code);
}

} // namespace tolvane::testing
