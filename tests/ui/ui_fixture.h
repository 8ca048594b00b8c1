#pragma once
// A window over a real controller on a configured scratch library, with the tray, the process
// list and the drives faked, and the message boxes answered by the test.
#include "app/controller.h"
#include "app/decisions.h"
#include "app/events.h"
#include "app/shared_records.h"
#include "support/app_env.h"
#include "support/controller_fakes.h"
#include "support/fake_drives.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::testing {

// A controller's services with the system's real tray icon (made when the controller starts and
// kept in `tray`), the given process list and drives, no shell and autostart always off.
inline ControllerServices real_tray_services(FakeProcesses& processes, FakeDrives& drives,
                                             ui::TrayIcon*& tray) {
    ControllerServices services;
    services.make_tray = [&tray](Controller& c) {
        auto icon = std::make_unique<ui::TrayIcon>(c);
        tray = icon.get();
        return icon;
    };
    services.processes = &processes;
    services.drives = &drives;
    services.shell_open = [](const std::string&) {};
    services.autostart_enabled = [] { return false; };
    services.set_autostart = [](bool, const std::string&) {};
    return services;
}

// The window with its message boxes recorded and answered.
class TestWindow : public ui::TolvaneWindow {
public:
    using ui::TolvaneWindow::TolvaneWindow;
    std::vector<std::pair<QString, QString>> informed;
    std::vector<std::pair<QString, QString>> asked;
    std::vector<std::pair<QString, QString>> errors;
    bool answer_yes = false;
    bool dismiss_yes = true;
    bool real_dismiss_box = false; // the dismiss question is the program's own message box
    // How often a dialog asked whether to apply its default; outlives the window.
    std::shared_ptr<std::atomic<int>> dismiss_asked = std::make_shared<std::atomic<int>>(0);

protected:
    void inform(const QString& title, const QString& text) override {
        informed.emplace_back(title, text);
    }
    void error(const QString& title, const QString& text) override {
        errors.emplace_back(title, text);
    }
    bool ask_yes_no(const QString& title, const QString& text) override {
        asked.emplace_back(title, text);
        return answer_yes;
    }
    ui::DecisionDialog::YesNo dismiss_question() override {
        if (real_dismiss_box) {
            return {};
        }
        return [this, asked = dismiss_asked](QWidget*, const QString&, const QString&) {
            ++*asked;
            return dismiss_yes;
        };
    }
};

// The question dialogs shown over the window, of one kind ("": every kind).
inline std::vector<ui::DecisionDialog*> open_questions(const ui::TolvaneWindow& window,
                                                       const std::string& kind) {
    std::vector<ui::DecisionDialog*> out;
    for (auto* dialog : window.findChildren<ui::DecisionDialog*>()) {
        if (dialog->isVisible() && (kind.empty() || dialog->decision()->kind == kind)) {
            out.push_back(dialog);
        }
    }
    return out;
}

struct WindowOptions {
    std::string extra;      // more members of config.json
    double timeout = 0;     // the decision server's time-out
    bool asks_user = false; // the controller asks through the window's dialogs, as on the desktop
    bool real_tray = false; // the program's own tray icon (its menu is there without a tray too)
};

class WindowFixture {
public:
    explicit WindowFixture(const std::string& extra = "", double timeout = 0)
        : WindowFixture(WindowOptions{extra, timeout}) {}
    explicit WindowFixture(const WindowOptions& options) {
        std::string members = "  \"min_file_size\": 1,\n  \"watch_new_drives\": false";
        if (!options.extra.empty()) {
            members += ",\n" + options.extra;
        }
        app.tree.write("music/A/a1.mp3", "audio");
        app.configure(members);
        records = std::make_unique<SharedRecords>(load_config(), load_state());
        server = std::make_unique<DecisionServer>(bus, options.timeout);
        if (options.asks_user) {
            decider = std::make_unique<UiDecider>(*server, *records);
            server->set_ui_thread(std::this_thread::get_id());
        }
        ControllerServices services;
        services.make_tray = [this](Controller&) { return std::make_unique<FakeTray>(tray); };
        if (options.real_tray) {
            services.make_tray = [this](Controller& c) {
                auto icon = std::make_unique<ui::TrayIcon>(c);
                tray_icon = icon.get();
                return icon;
            };
        }
        // A closed Serato is seen soon.
        services.serato_check_interval = std::chrono::milliseconds(100);
        // A test syncs when it says so: no catch-up sync of its own at start.
        services.sync_at_start = false;
        services.processes = &processes;
        services.drives = &drives;
        services.shell_open = [this](const std::string& path) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(path);
        };
        services.autostart_enabled = [] { return false; };
        services.set_autostart = [](bool, const std::string&) {};
        controller =
            std::make_unique<Controller>(*records, &bus, decider.get(), &observer, services);
        window = std::make_unique<TestWindow>(bus, *server, *controller, *records);
    }
    ~WindowFixture() {
        window.reset();
        controller.reset();
    }
    // Posts the events and lets the window drain them.
    void post(std::vector<Event> events) {
        for (auto& e : events) {
            bus.post(std::move(e));
        }
        window->poll();
    }
    // Spins the event loop (the window's pump included) until `done` or 10 s.
    template <typename Done>
    bool spin_until(Done done) {
        return QTest::qWaitFor(done, 10000);
    }

    AppFixture app;
    EventBus bus;
    BusObserver observer{bus}; // each crate of a sync reaches the window, as on the desktop
    Notifications tray;
    FakeProcesses processes;
    FakeDrives drives;
    std::unique_ptr<SharedRecords> records;
    std::unique_ptr<DecisionServer> server;
    std::unique_ptr<UiDecider> decider; // none: questions take their defaults
    ui::TrayIcon* tray_icon = nullptr;  // the real tray icon, when asked for
    std::unique_ptr<Controller> controller;
    std::unique_ptr<TestWindow> window;
    // What the shell was asked to open, in order.
    std::mutex opened_mutex;
    std::vector<std::string> opened;
};

} // namespace tolvane::testing
