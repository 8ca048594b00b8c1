/*
 * Takes an unconfigured start through the wizard, the reload of settings and state, the offer of a
 * first sync and the closing notice, in that order. An exit status of 0 ends the start when the
 * wizard is cancelled or the reloaded settings still need setup. A first sync that fails with a
 * standard exception only brings a warning, and the start goes on.
 */
#include "ui/first_run.h"

#include "app/cli.h"
#include "app/first_sync.h"
#include "appdata/logging.h"
#include "ui/setup_wizard.h"

#include <QMessageBox>

#include <exception>
#include <string>
#include <utility>

namespace tolvane::ui {

namespace {

logging::Logger& first_run_log() {
    return logging::get("tolvane");
}

// No window of the program exists yet: the box stands on its own. A box that cannot be shown
// counts as no.
bool ask_with_box(const QString& title, const QString& text) {
    try {
        return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes) == QMessageBox::Yes;
    } catch (...) {
        logging::log_exception(first_run_log(), "the first sync question could not be shown",
                               std::current_exception());
        return false;
    }
}

void warn_with_box(const QString& title, const QString& text) {
    QMessageBox::warning(nullptr, title, text);
}

} // namespace

std::optional<int> run_first_setup(Settings& cfg, AppState& state, FirstRunServices services) {
    // Each service left empty gets its real counterpart here, so the calls below need no test;
    // setup_done has none and is tested before use.
    if (!services.run_wizard) {
        services.run_wizard = [] { return run_setup_wizard(); };
    }
    if (!services.ask_yes_no) {
        services.ask_yes_no = ask_with_box;
    }
    if (!services.warn) {
        services.warn = warn_with_box;
    }
    if (!services.run_wizard()) {
        first_run_log().info("setup cancelled; exiting");
        return 0;
    }
    // The caller's records date from before the wizard wrote its files, so both are replaced
    // before anything reads them.
    cfg = load_config();
    state = load_state();
    // The wizard's yes is not enough: the settings as loaded decide.
    if (needs_setup(cfg)) {
        first_run_log().warn("setup did not configure Tolvane; exiting");
        return 0;
    }
    // The settings are saved by now: a first sync that fails leaves them, and the program starts
    // so that the DJ can sync again from the window.
    std::optional<FirstSyncOutcome> outcome;
    try {
        outcome = post_setup_first_sync(
            cfg, state,
            [&](int count) {
                return services.ask_yes_no(FIRST_SYNC_TITLE,
                                           QString::fromStdString(first_sync_question(count)));
            },
            services.bus);
        if (!outcome->failures.empty()) {
            services.warn("Tolvane",
                          QString("%1 crate(s) could not be written; the others were created. See "
                                  "the log, fix the cause and use Sync now.")
                              .arg(outcome->failures.size()));
        }
    } catch (const std::exception& e) {
        // The outcome may already be set if the warning box above threw; clearing it makes the
        // notice below see a failed sync as having no outcome.
        outcome.reset();
        logging::log_exception(first_run_log(), "first sync failed", std::current_exception());
        services.warn("Tolvane", "The first sync failed: " + QString::fromStdString(e.what()) +
                                     "\n\nTolvane starts anyway; use Sync now to try again.");
    }
    if (services.setup_done) {
        services.setup_done(setup_done_notice(outcome, serato_subcrates(cfg)));
    }
    return std::nullopt;
}

} // namespace tolvane::ui
