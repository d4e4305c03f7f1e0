/*
 * Makes the labels and buttons that show text literally, each label helper building on the simpler
 * one and each widget returned without a parent.
 */
#include "app/ui/plain_text.hpp"

#include <QLabel>
#include <QPushButton>
#include <utility>

namespace orvia::ui {

QLabel* plainTextLabel(const QString& text) {
    auto* label = new QLabel;
    // Set before the text, so that Qt never guesses its format from the content.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* wrappingLabel(const QString& text) {
    QLabel* label = plainTextLabel(text);
    label->setWordWrap(true);
    // Changes a copy taken after word wrap is on, keeping the height-for-width setting that
    // wrapping needs.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

QLabel* namedLabel(const QString& text, const char* name, bool secondary) {
    auto* result = wrappingLabel(text);
    if (name) result->setObjectName(name);
    if (secondary) result->setForegroundRole(QPalette::PlaceholderText);
    return result;
}

// "R&D" becomes "R&&D". Apply it once only: actionButton() already does.
QString literalTitle(QString text) { return text.replace('&', "&&"); }

QPushButton* actionButton(const QString& text, const char* name, std::function<void()> action) {
    auto* result = new QPushButton(literalTitle(text));
    result->setObjectName(name);
    QObject::connect(result, &QPushButton::clicked, result, [action = std::move(action)] {
        if (action) action();
    });
    return result;
}

}  // namespace orvia::ui
