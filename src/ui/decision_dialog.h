#pragma once
// One question of a worker thread, shown to the user: a button per option, an optional text
// field, and Escape or the close button asking whether to take the default.
#include "app/decisions.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace tolvane::ui {

class DecisionDialog : public QDialog {
    Q_OBJECT
public:
    using ResultCallback = std::function<void(const std::shared_ptr<Decision>&,
                                              const std::string& key, const std::string& value)>;
    // Asks yes or no (title, text) over the dialog; the real one is a message box.
    using YesNo = std::function<bool(QWidget* owner, const QString& title, const QString& text)>;

    // Builds and shows the dialog, not modal: other questions and the window stay usable.
    DecisionDialog(QWidget* parent, std::shared_ptr<Decision> decision, ResultCallback on_result,
                   YesNo ask_yes_no = {});

    const std::shared_ptr<Decision>& decision() const { return decision_; }
    QPushButton* button(const std::string& key) const;
    QLineEdit* field() const { return field_; }

    // Closes the dialog and reports the key with the field's text; once only.
    void choose(const std::string& key);
    // The close button and Escape: offers the default; No leaves the question open here.
    void dismiss();
    // The question ended elsewhere (timed out or withdrawn): closes the dialog without an answer.
    // While the dismiss question is open it closes that first, and the dialog goes once the
    // question's own event loop has returned, never inside it.
    void withdraw();

    // "No choice was made." and the default's label, as the dismiss question shows it.
    static QString dismiss_text(const Decision& decision);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<Decision> decision_;
    ResultCallback on_result_;
    YesNo ask_yes_no_;
    QLineEdit* field_ = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
    bool answered_ = false;
    bool withdrawn_ = false;
    bool asking_dismiss_ = false; // the dismiss question runs its event loop
};

} // namespace tolvane::ui
