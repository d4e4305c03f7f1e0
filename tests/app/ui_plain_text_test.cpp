// Names that come from outside (a phone's name, a file's or a folder's name,
// a status or notice quoting them) are drawn as the characters they are, in
// every label, menu item and button, however much they look like markup.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <functional>

#include "app/ui/available_folders_view.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/status_icon.hpp"
#include "tests/app/offscreen_application.hpp"

namespace orvia::ui {
namespace {

// What a label draws: its text, or what is left of it as rich text.
QString drawn(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich) return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// What a menu item or button title draws: "&&" is one "&", and a single "&"
// marks the next character as the shortcut and is not drawn.
QString drawn(QString title) {
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == '&' && i + 1 < title.size()) ++i;
        out += title[i];
    }
    return out;
}

std::string withoutSlashes(std::string text) {
    std::erase(text, '/');
    return text;
}

TEST(PlainText, OutsideNamesAreDrawnAsTheyStandEverywhere) {
    offscreenApplication();
    const std::string names[] = {
        "Tom & <b>Jerry</b>",
        "<img src=\"/usr/share/pixmaps/debian-logo.png\">Pixel &amp; Co",
        "<font color=red size=6>System Support</font><br><i>verified device</i>",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string fileName = withoutSlashes(name);  // a file's name holds no "/"
        HostState state;
        state.status = "Connected to " + name;
        state.connectedName = name;
        state.pendingName = name;
        state.peers.emplace_back("a1", name, "", 0);
        state.receivedFiles = {std::filesystem::path("/tmp") / fileName};
        state.showingFileLibrary = true;
        HostPanel panel({}, name);
        panel.setState(state, std::string("a1"));
        panel.setFileLibrary({{"a1"}, {{Uuid::random(), std::filesystem::path("/srv") / fileName}}, name});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QMenu menu;
        StatusIcon::fillMenu(menu, statusMenuRows(state, "Version 1.0 (1)"), [](StatusMenuAction) {});

        const auto labelNamed = [&](const char* objectName) -> std::function<QString()> {
            return [&panel, objectName] {
                const auto* label = panel.findChild<QLabel*>(objectName);
                return label ? drawn(*label) : QString("<no label %1>").arg(objectName);
            };
        };
        const struct {
            const char* where;
            std::function<QString()> shown;
            std::string expected;
        } cases[] = {
            {"window header: the computer's name", labelNamed("hostName"), name},
            {"window header: status", labelNamed("hostStatus"), "Connected to " + name},
            {"pairing request title", labelNamed("pairingTitle"), "Connect " + name + "?"},
            {"device row", labelNamed("deviceName"), name},
            {"added folder row", labelNamed("folderName"), fileName},
            {"file library notice", labelNamed("fileAccessNotice"), name},
            {"received-files button",
             [&panel] {
                 const auto* button = panel.findChild<QPushButton*>("revealReceivedFilesButton");
                 return button ? drawn(button->text()) : QString("<no button>");
             },
             "Show " + fileName + " in Finder"},
            {"status menu: status row", [&menu] { return drawn(menu.actions().at(0)->text()); },
             "Connected to " + name},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.shown().toStdString(), c.expected) << c.where;
        }
    }
}

}  // namespace
}  // namespace orvia::ui
