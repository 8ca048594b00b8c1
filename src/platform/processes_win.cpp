#include "platform/processes.h"

// windows.h comes first: the other Windows headers rely on it.
#include "platform/process.h"
#include "platform/win_text.h"

#include <windows.h>

namespace tolvane::platform {

namespace {

// tasklist writes in the system's default code page.
std::string from_default_code_page(const std::string& bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return win::narrow(wide);
}

// The system's own tasklist by its full path: a bare name would be looked for in the current
// folder and along PATH first, where anyone could plant a program that says Serato is closed.
std::optional<std::string> system_tasklist() {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return std::nullopt;
    }
    std::wstring path(folder, n);
    if (path.back() != L'\\') {
        path += L'\\';
    }
    return win::narrow(path + L"tasklist.exe");
}

class TasklistLister final : public ProcessLister {
public:
    explicit TasklistLister(std::chrono::milliseconds limit) : limit_(limit) {}
    std::optional<std::string> list() override {
        const auto tasklist = system_tasklist();
        if (!tasklist) {
            return std::nullopt;
        }
        try {
            const ProcessResult r = run_process(*tasklist, {"/FO", "CSV", "/NH"}, limit_);
            if (r.timed_out) {
                return std::nullopt;
            }
            return from_default_code_page(r.out);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    std::chrono::milliseconds limit_;
};

} // namespace

std::unique_ptr<ProcessLister> system_process_lister(std::chrono::milliseconds limit) {
    return std::make_unique<TasklistLister>(limit);
}

} // namespace tolvane::platform
