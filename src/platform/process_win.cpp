/*
 * Runs a program with CreateProcessW and collects its output and error text through two
 * inheritable pipes. The arguments are joined into one quoted command line, the process is started
 * suspended, put in a job and then resumed. Two threads drain the pipes while the caller's thread
 * waits for the process; after a time-out the job is ended, and both threads are joined before the
 * result is returned.
 */
#include "base/paths.h"
#include "platform/process.h"
#include "platform/win_handle.h"
#include "platform/win_text.h"

#include <windows.h>

#include <system_error>
#include <thread>

namespace tolvane::platform {

namespace {

using win::Handle;

[[noreturn]] void fail(const std::string& what) {
    const DWORD code = ::GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + ": " + win::error_text(code));
}

// Quotes one argument the way the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument is quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
            // "a\\\"b".
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

void read_all(HANDLE pipe, std::string* into) {
    char buf[65536];
    DWORD got = 0;
    // Once the last write end is closed and the pipe is empty, ReadFile fails and the loop ends.
    while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        into->append(buf, got);
    }
}

} // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
    // Both ends of each pipe start out inheritable; the read ends are then taken back, as only the
    // write ends are for the child.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!::CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
        !::CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        fail("cannot create a pipe");
    }
    ::SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));

    // A job object ends the whole tree of processes on a time-out.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.h != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Whatever still runs in the job is ended when the job's last handle closes, also after a
        // normal finish.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    std::wstring command = quote_argument(win::widen(program));
    for (const auto& a : args) {
        command += L" " + quote_argument(win::widen(a));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    startup.hStdOutput = out_write.h;
    startup.hStdError = err_write.h;
    PROCESS_INFORMATION info{};
    // A program given by its full path is started from exactly there, never searched for.
    const std::wstring wide_program = win::widen(program);
    // With a null first argument, Windows takes the program's name from the command line and
    // searches for it. The command is passed as a writable buffer because the call may alter it.
    if (!::CreateProcessW(paths::win.is_absolute(program) ? wide_program.c_str() : nullptr,
                          command.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup, &info)) {
        fail("cannot start " + program);
    }
    Handle process(info.hProcess), thread(info.hThread);
    // The process is still suspended here, so it cannot start children before it belongs to the
    // job.
    if (job.h != nullptr) {
        ::AssignProcessToJobObject(job.h, process.h);
    }
    ::ResumeThread(thread.h);
    // The child has its own copies; were these kept open, the readers would never finish.
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    // One thread per pipe, so that a child blocked on a full pipe is always drained.
    std::thread out_reader(read_all, out_read.h, &result.out);
    std::thread err_reader(read_all, err_read.h, &result.err);
    const DWORD waited = ::WaitForSingleObject(process.h, static_cast<DWORD>(timeout.count()));
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = true;
        if (job.h != nullptr) {
            ::TerminateJobObject(job.h, 1);
        }
        ::TerminateProcess(process.h, 1);
        // Ending the job ends every process that could still hold the pipes open.
        ::WaitForSingleObject(process.h, 5000);
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.h, &code);
        // The code is unsigned in Windows: 0xC0000005 comes out as -1073741819.
        result.exit_code = static_cast<int>(code);
    }
    // The readers append to the strings in result, so both must end before it is returned.
    out_reader.join();
    err_reader.join();
    return result;
}

} // namespace tolvane::platform
