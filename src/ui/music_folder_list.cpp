/*
 * Edits an ordered list of music folders and, for each path, whether it is mirrored as one crate.
 * The rows' text holds the paths and as_crate_ holds the modes under those same paths, so whatever
 * adds or drops a row has to update the map too. set_folders() fills both and folders() joins them
 * again; in between, the buttons change them and emit changed(). Questions, messages and status
 * texts go out through the owner's hooks, and nothing is saved here.
 */
#include "ui/music_folder_list.h"

#include "app/setup_inputs.h"
#include "base/paths.h"
#include "platform/env.h"
#include "ui/hint_label.h"
#include "ui/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tolvane::ui {

MusicFolderList::MusicFolderList(MusicFolderHooks hooks, int visible_rows, bool grows,
                                 QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Pixels for the wanted rows: each takes the font height plus 4, then come the frame on both
    // sides and 4 more. With a font 16 high, 4 rows and a frame of 1 that is 4 * 20 + 2 + 4 = 86.
    const int rows_high =
        visible_rows * (list_->fontMetrics().height() + 4) + 2 * list_->frameWidth() + 4;
    if (grows) {
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list_->setMinimumHeight(rows_high);
    } else {
        list_->setFixedHeight(rows_high);
    }
    empty_ = hint_label("No folders added yet. Add at least one to mirror music into Serato.");
    // The hint lies on the list's viewport, outside the layout, so it has to be placed and sized
    // by hand.
    empty_->setParent(list_->viewport());
    empty_->move(4, 2);
    empty_->adjustSize();
    layout->addWidget(list_, grows ? 1 : 0);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const std::pair<const char*, void (MusicFolderList::*)()> actions[] = {
        {"Add folder...", &MusicFolderList::add_folder},
        {"Remove", &MusicFolderList::remove_folder},
        {"Mirror as one crate", &MusicFolderList::toggle_as_crate},
    };
    for (const auto& [text, action] : actions) {
        auto* button = new QPushButton(text);
        // Enter stays with the window's own default button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, action = action] { (this->*action)(); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(2);
    auto* note = hint_label("'Mirror as one crate' makes each subfolder a %%name crate instead of "
                            "matching existing Audio crates (advanced).");
    note->setWordWrap(true);
    layout->addWidget(note);
    refresh_empty();
}

// Replaces rows and modes without emitting changed(), so loading a record does not look like an
// edit by the user.
void MusicFolderList::set_folders(const std::vector<Root>& folders) {
    list_->clear();
    as_crate_.clear();
    for (const auto& folder : folders) {
        list_->addItem(q(folder.path));
        as_crate_[folder.path] = folder.as_crate;
    }
    refresh_empty();
}

std::vector<Root> MusicFolderList::folders() const {
    std::vector<Root> out;
    for (int i = 0; i < list_->count(); ++i) {
        const std::string path = list_->item(i)->text().toStdString();
        const auto it = as_crate_.find(path);
        out.push_back({path, it != as_crate_.end() && it->second});
    }
    return out;
}

void MusicFolderList::add_folder() {
    const QString chosen =
        hooks_.choose_folder("Choose a music folder to mirror", q(platform::home_dir()));
    if (chosen.isEmpty()) {
        return;
    }
    // Normalised before the check, so known(), the row and the map all get the same spelling. The
    // known hook may be left unset; the other hooks are called without a test.
    const std::string path = setup_normalize(chosen.toStdString());
    if (path.empty() || (hooks_.known && hooks_.known(path))) {
        return;
    }
    list_->addItem(q(path));
    as_crate_[path] = false;
    refresh_empty();
    emit changed();
}

void MusicFolderList::remove_folder() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QListWidgetItem* item = selected.first();
    // The mode is erased first because its key is read from the item. Deleting the item also takes
    // its row out of the list.
    as_crate_.erase(item->text().toStdString());
    delete item;
    refresh_empty();
    emit changed();
}

void MusicFolderList::toggle_as_crate() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) {
        hooks_.inform("Tolvane", "Select a folder first.");
        return;
    }
    const std::string path = selected.first()->text().toStdString();
    bool& mode = as_crate_[path];
    // Only switching on is refused; a drive root that already has the mode can still be switched
    // back.
    if (!mode && paths::is_drive_root(path)) {
        const std::string refusal = "A drive root cannot be mirrored as one crate: that crate "
                                    "would have no name. " +
                                    path + " stays an ordinary music folder.";
        hooks_.inform("Tolvane", q(refusal));
        return;
    }
    mode = !mode;
    hooks_.set_status(
        q("Folder " + path + ": " + (mode ? "as one crate" : "matched to Audio crates")));
    emit changed();
}

void MusicFolderList::refresh_empty() {
    empty_->setVisible(list_->count() == 0);
}

} // namespace tolvane::ui
