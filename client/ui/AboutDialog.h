// TfmAbout: product name, version and contact data; any released key closes it.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class TfmAbout;
}

namespace vela::ui {

// The program's version as the about dialog shows it (empty when unknown).
QString ModuleVersion(const QString& fileName);

// The mail link for an address: subject the product name, body the program's name and version.
QUrl AboutMailUrl(const QString& address, const QString& productName, const QString& programFile,
                  const QString& version);

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* parent = nullptr);
    ~TfmAbout() override;
    Ui::TfmAbout* Form() const { return ui.get(); }

    // Opens a link through the desktop; replaceable for tests.
    static std::function<void(const QUrl&)>& UrlOpener();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void OpenMail(const QString& address);
    std::unique_ptr<Ui::TfmAbout> ui;
};

// Opens the about dialog modally; a second call while it is open does nothing.
void ShowAboutForm(QWidget* parent = nullptr);

}  // namespace vela::ui
