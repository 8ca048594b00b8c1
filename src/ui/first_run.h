#pragma once
// A start that is not configured yet: the setup wizard, the records loaded again from the files
// it wrote, and the offer to create the crates at once.
#include "app/events.h"
#include "appdata/config.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace tolvane::ui {

struct FirstRunServices {
    // Runs the wizard; true when it saved the settings. Empty: the real wizard.
    std::function<bool()> run_wizard;
    // A yes/no box (title, text). Empty: a message box of its own.
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
    // A warning box (title, text). Empty: a message box of its own.
    std::function<void(const QString& title, const QString& text)> warn;
    // Where the first sync reports its plan and crates, for the window made afterwards.
    EventBus* bus = nullptr;
    // Told, once the first sync has run (or was declined, or failed), the notification that says
    // what setup made and where the program's icon is.
    std::function<void(const std::string& notice)> setup_done;
};

// Answers the exit status when the start ends here (setup cancelled or left incomplete);
// nothing when it goes on, with `cfg` and `state` loaded again and the first sync offered.
std::optional<int> run_first_setup(Settings& cfg, AppState& state, FirstRunServices services = {});

} // namespace tolvane::ui
