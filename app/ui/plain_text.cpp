#include "app/ui/plain_text.hpp"

#include <QLabel>

namespace orvia::ui {

QLabel* plainTextLabel(const QString& text) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* wrappingLabel(const QString& text) {
    QLabel* label = plainTextLabel(text);
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

QString literalTitle(QString text) { return text.replace('&', "&&"); }

}  // namespace orvia::ui
