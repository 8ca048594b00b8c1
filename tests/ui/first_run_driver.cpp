// The program as main starts it, with a user at the keyboard: a timer on the UI thread, set up
// when the toolkit starts, answers the setup wizard, the real folder chooser and the first sync
// question as the scenario says, notes what it saw in the report file, and ends the program once
// its window exists.
//   first_run_driver SCENARIO REPORT MUSIC_FOLDER
// SCENARIO: "close" closes the wizard with its close button; "yes" and "no" walk it through
// (the first library it found, MUSIC_FOLDER as the one music folder) and answer the question.
#include "app/cli.h"
#include "platform/console.h"
#include "ui/desktop.h"
#include "ui/main_window.h"
#include "ui/setup_wizard.h"
#include "ui/sync_tab.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

std::string scenario;
std::string report_path;
QString music;
std::set<std::string> noted;
bool gave_up = false;
const auto started = std::chrono::steady_clock::now();

void note(const std::string& line) {
    // Binary: the report reads the same on every system (no carriage returns on Windows).
    std::ofstream out(report_path, std::ios::app | std::ios::binary);
    out << line << "\n";
}

void note_once(const std::string& line) {
    if (noted.insert(line).second) {
        note(line);
    }
}

// Every action runs after the timer's own call has returned: a button that opens a modal
// dialog runs that dialog's loop, in which this timer must fire again.
template <typename Action>
void later(QObject* context, Action action) {
    QTimer::singleShot(0, context, action);
}

QPushButton* page_button(tolvane::ui::SetupWizard* wizard, const QString& text) {
    for (auto* b : wizard->page()->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

void drive_wizard(tolvane::ui::SetupWizard* wizard) {
    note_once("wizard: " + wizard->windowTitle().toStdString());
    if (scenario == "close" || gave_up) {
        later(wizard, [wizard] { wizard->close(); });
        return;
    }
    if (wizard->step() == 2 && wizard->folders().empty()) {
        if (QPushButton* add = page_button(wizard, "Add folder...")) {
            later(add, [add] { add->click(); });
        }
        return;
    }
    QPushButton* next = wizard->next_button();
    later(next, [next] { next->click(); });
}

void answer_box(QMessageBox* box) {
    const std::string text = box->text().toStdString();
    std::string flat;
    for (const char c : text) {
        flat += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    note("box: " + box->windowTitle().toStdString() + ": " + flat);
    QAbstractButton* button = nullptr;
    if (box->windowTitle() == "Tolvane setup") {
        button = box->button(scenario == "yes" ? QMessageBox::Yes : QMessageBox::No);
    } else {
        // Any other box is a warning the scenario did not expect: the wizard is closed next.
        gave_up = true;
        button = box->button(QMessageBox::Ok);
    }
    if (button != nullptr) {
        later(button, [button] { button->click(); });
    }
}

void tick() {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
        note("stuck");
        std::fflush(nullptr);
        std::_Exit(3);
    }
    // A modal dialog in front is answered first: the wizard waits behind it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            note("chooser: " + chooser->windowTitle().toStdString());
            chooser->setDirectory(music);
            // Open, as the dialog's own button does.
            later(chooser, [chooser] { static_cast<QDialog*>(chooser)->accept(); });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            answer_box(box);
            return;
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* wizard = qobject_cast<tolvane::ui::SetupWizard*>(w); wizard && w->isVisible()) {
            drive_wizard(wizard);
            return;
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<tolvane::ui::TolvaneWindow*>(w)) {
            note_once("window");
            // What the Sync tab shows once the window has drained the bus, as its pump does.
            window->poll();
            const tolvane::ui::SyncTab& tab = *window->sync_tab();
            std::string rows;
            for (int r = 0; r < tab.model().shown(); ++r) {
                const auto& row = tab.model().shown_row(r);
                rows +=
                    (r > 0 ? ", " : "") + row.fname + " " + tolvane::ui::status_text(row.status);
            }
            note_once("sync tab: " +
                      (rows.empty() ? tab.empty_line()->text().toStdString() : rows));
            later(qApp, [] { QCoreApplication::quit(); });
            return;
        }
    }
}

// Runs inside the toolkit's start, on the UI thread.
void install_driver() {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, tick);
    timer->start(50);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: first_run_driver SCENARIO REPORT MUSIC_FOLDER\n");
        return 2;
    }
    scenario = argv[1];
    report_path = argv[2];
    music = QString::fromLocal8Bit(argv[3]);
    qAddPreRoutine(install_driver);
    tolvane::platform::prepare_console();
    const int status = tolvane::run_command_line({}, tolvane::desktop_entry());
    note("exit " + std::to_string(status));
    std::fflush(nullptr);
    std::_Exit(status);
}
