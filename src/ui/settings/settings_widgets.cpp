/*
 * Builds the pieces the settings pages have in common: labels in a theme role, the page frame with
 * its app bar, and the bordered card.
 */
#include "ui/settings/settings_widgets.h"

#include "ui/widgets/custom_app_bar.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace mavunt::ui {

QLabel* plainLabel(const QString& text, Typo typo, Token tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel otherwise guesses the format, so a file name or title that holds tags would be read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    setTextRole(label, typo, tone);
    return label;
}

PageFrame buildPageFrame(QWidget* page, const QString& objectName, const QString& title,
                         int bottomMargin) {
    page->setObjectName(objectName);
    setFillRole(page, Token::background);
    PageFrame frame;
    frame.column = new QVBoxLayout(page);
    frame.column->setContentsMargins(0, 0, 0, bottomMargin);
    frame.column->setSpacing(0);
    frame.appBar = new CustomAppBar(title, page);
    frame.column->addWidget(frame.appBar);
    return frame;
}

RoundedCard::RoundedCard(std::optional<Token> fill, QWidget* parent)
    : QWidget(parent), m_fill(fill) {}

void RoundedCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& tokens = tokensOf(this);
    p.setPen(QPen(tokens.border, 1));
    if (m_fill)
        p.setBrush(tokenColor(tokens, *m_fill));
    else
        p.setBrush(Qt::NoBrush);
    // The 1-pixel pen is centred on the path, so the half-pixel inset keeps the whole border
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace mavunt::ui
