#pragma once
// The list of music folders with each one's mode, as both the Settings tab and the setup
// wizard's folders step edit it: the list box, its Add folder..., Remove and Mirror as one crate
// buttons and the line that explains the mode. The list box shows no mark of the mode; what a
// toggle did is told through the owner's status line.
#include "appdata/config.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace tolvane::ui {

struct MusicFolderHooks {
    // The folder the user picked (title, folder to start in), empty when cancelled.
    std::function<QString(const QString& title, const QString& start)> choose_folder;
    std::function<void(const QString& title, const QString& text)> inform;
    std::function<void(const QString& text)> set_status;
    // A folder that Add passes over without a word (already among the music folders).
    std::function<bool(const std::string& path)> known;
};

class MusicFolderList : public QWidget {
    Q_OBJECT
public:
    // `visible_rows`: the list box's height in rows; `grows`: it takes whatever height is left
    // beside that, with its scroll bar always shown.
    MusicFolderList(MusicFolderHooks hooks, int visible_rows, bool grows,
                    QWidget* parent = nullptr);

    void set_folders(const std::vector<Root>& folders);
    // The rows in order, each with its mode (false when it has none).
    std::vector<Root> folders() const;

    // The buttons.
    void add_folder();
    void remove_folder();
    void toggle_as_crate();

    QListWidget* list() const { return list_; }
    QLabel* empty_line() const { return empty_; }

signals:
    // A folder was added or removed, or its mode changed.
    void changed();

private:
    void refresh_empty();

    MusicFolderHooks hooks_;
    std::map<std::string, bool> as_crate_; // folder path -> mirrored as one crate
    QListWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
};

} // namespace tolvane::ui
