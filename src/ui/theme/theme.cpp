/*
 * Turns a brightness into the application's font, palette and style sheet, and lets widgets pick
 * their look by role. The sheet holds one rule per token and text style, matched against dynamic
 * properties such as "tone" or "fill"; the setters at the end write those properties and repolish
 * the widget. Code that paints by itself reads the same colours through tokensOf and typoOf, which
 * follow an application property that Theme::apply sets before it installs the sheet.
 */
#include "ui/theme/theme.h"

#include "ui/theme/fonts.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace mavunt::ui {

namespace {

QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// Qt does not match property selectors again when a dynamic property changes, so the widget has to
// be unpolished and polished. A widget with a sheet of its own is left alone; without an
// application sheet there is no rule to match yet, and installing one later polishes the widgets
// anyway.
void repolish(QWidget* widget) {
    if (!widget->styleSheet().isEmpty() || qApp->styleSheet().isEmpty())
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// The enum value is the index into the name list, so Token has to keep the order of the token
// list.
QString tokenName(Token token) {
    return AppTokens::names().at(int(token));
}

QString typoName(Typo typo) {
    return TypoTheme::names().at(int(typo));
}

QColor tokenColor(const AppTokens& tokens, Token token) {
    switch (token) {
#define MAVUNT_TOKEN_CASE(name, light, dark)                                                       \
    case Token::name:                                                                              \
        return tokens.name;
        MAVUNT_APP_TOKENS(MAVUNT_TOKEN_CASE)
#undef MAVUNT_TOKEN_CASE
    }
    return {};
}

// The result refers into the given theme, which therefore has to outlive it. A value outside the
// enum falls back to body1.
const TypoStyle& typoStyle(const TypoTheme& theme, Typo typo) {
    switch (typo) {
#define MAVUNT_TYPO_CASE(name, size, weight, height)                                               \
    case Typo::name:                                                                               \
        return theme.name;
        MAVUNT_TYPO_STYLES(MAVUNT_TYPO_CASE)
#undef MAVUNT_TYPO_CASE
    }
    return theme.body1;
}

// The application property that names the brightness a theme installed.
constexpr const char* kInstalledBrightness = "mavuntBrightness";

// The widget is not looked at: brightness holds for the whole application, and without an
// application object it is light.
Brightness brightnessOf(const QWidget*) {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->property(kInstalledBrightness).toInt() == int(Brightness::dark)
               ? Brightness::dark
               : Brightness::light;
}

const AppTokens& tokensOf(const QWidget* widget) {
    return brightnessOf(widget) == Brightness::dark ? AppTokens::dark() : AppTokens::light();
}

const TypoTheme& typoOf(const QWidget* widget) {
    static const TypoTheme kLight = TypoTheme::fromTokens(AppTokens::light());
    static const TypoTheme kDark = TypoTheme::fromTokens(AppTokens::dark());
    return brightnessOf(widget) == Brightness::dark ? kDark : kLight;
}

// m_typo is built from m_tokens, so m_tokens has to be declared first. Nothing reaches the
// application until apply runs.
Theme::Theme(QObject* parent)
    : QObject(parent), m_tokens(AppTokens::light()), m_typo(TypoTheme::fromTokens(m_tokens)) {}

void Theme::apply(Brightness brightness) {
    // The m_installed test lets the first call through even when it asks for the brightness the
    // object already holds.
    if (m_installed && brightness == m_brightness)
        return;
    m_brightness = brightness;
    m_tokens = brightness == Brightness::dark ? AppTokens::dark() : AppTokens::light();
    m_typo = TypoTheme::fromTokens(m_tokens);
    // Set before install, because the new sheet restyles widgets at once and their handlers may
    // ask tokensOf for colours. The signal comes last, when everything is in place.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kInstalledBrightness, int(brightness));
    install();
    emit changed();
}

void Theme::install() {
    // Without a QApplication, m_installed stays false, so a later apply tries again even for the
    // same brightness.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    ensureAppFont();
    QFont font(appFontFamily());
    // Pixels, not points, to match the px sizes in the style sheet.
    font.setPixelSize(int(m_typo.body1.size));
    QApplication::setFont(font);
    QApplication::setPalette(paletteFor(m_tokens));
    app->setStyleSheet(styleSheetFor(m_tokens, m_typo));
    m_installed = true;
}

QPalette Theme::paletteFor(const AppTokens& t) {
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.textPrimary);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.surfaceMuted);
    p.setColor(QPalette::Text, t.textPrimary);
    p.setColor(QPalette::PlaceholderText, t.textDisabled);
    p.setColor(QPalette::Button, t.surface);
    p.setColor(QPalette::ButtonText, t.textPrimary);
    p.setColor(QPalette::BrightText, t.textInverse);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::Link, t.textBrand);
    p.setColor(QPalette::ToolTipBase, t.surfaceMuted);
    p.setColor(QPalette::ToolTipText, t.textPrimary);
    p.setColor(QPalette::Light, t.surface);
    p.setColor(QPalette::Midlight, t.border);
    p.setColor(QPalette::Mid, t.borderStrong);
    p.setColor(QPalette::Dark, t.borderStrong);
    p.setColor(QPalette::Shadow, t.borderFocused);
    // The calls above set a role for every colour group, so the disabled colours have to come
    // after them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, t.textDisabled);
    return p;
}

QString Theme::styleSheetFor(const AppTokens& tokens, const TypoTheme& typo) {
    QString sheet;
    sheet.reserve(16 * 1024);
    const QStringList& tokenNames = AppTokens::names();
    for (const QString& name : tokenNames) {
        // Safe to dereference, as the names and the lookup expand the same list. In the light set
        // textSecondary, 0xFF2F3033, becomes rgba(47, 48, 51, 1.000).
        const QString color = css(*tokens.byName(name));
        sheet += QStringLiteral("*[fill=\"%1\"] { background-color: %2; }\n").arg(name, color);
        sheet += QStringLiteral("*[tone=\"%1\"] { color: %2; }\n").arg(name, color);
        sheet += QStringLiteral("*[borderBottom=\"%1\"] { border-bottom: 1px solid %2; }\n")
                     .arg(name, color);
    }
    for (const QString& name : TypoTheme::names()) {
        const TypoStyle style = *typo.byName(name);
        sheet += QStringLiteral("*[typo=\"%1\"] { font-size: %2px; font-weight: %3; }\n")
                     .arg(name)
                     .arg(style.size)
                     .arg(style.weight);
    }
    // Derived weights come after the styles so that they win over the style's own weight.
    for (int weight = 100; weight <= 900; weight += 100)
        sheet += QStringLiteral("*[weight=\"%1\"] { font-weight: %1; }\n").arg(weight);
    sheet += QStringLiteral("*[italic=\"true\"] { font-style: italic; }\n");
    sheet += QStringLiteral("QLabel[card=\"true\"] { background-color: %1; border: 1px solid %2; "
                            "border-radius: 8px; padding: 16px; }\n")
                 .arg(css(tokens.surface), css(tokens.border));
    // The two-level QWidget selector reaches the scroll area's viewport and the content inside it.
    // It ranks below a property selector, so content with a fill role keeps its colour.
    sheet +=
        QStringLiteral("QScrollArea { background: transparent; border: none; }\n"
                       "QScrollArea > QWidget > QWidget { background: transparent; }\n"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }\n"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
                       "min-height: 24px; }\n"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
                       "QToolTip { background-color: %2; color: %3; border: 1px solid %4; }\n")
            .arg(css(tokens.borderStrong), css(tokens.surfaceMuted), css(tokens.textPrimary),
                 css(tokens.border));
    return sheet;
}

void setTextRole(QWidget* widget, Typo typo, Token tone) {
    widget->setProperty("typo", typoName(typo));
    widget->setProperty("tone", tokenName(tone));
    repolish(widget);
}

// The sheet has rules for 100 to 900 in steps of 100; another value, such as 650, matches none and
// leaves the text style's own weight.
void setTextWeight(QWidget* widget, int cssWeight) {
    widget->setProperty("weight", QString::number(cssWeight));
    repolish(widget);
}

// Only "true" has a rule, so "false" simply stops matching and the text turns upright.
void setTextItalic(QWidget* widget, bool italic) {
    widget->setProperty("italic", italic ? QStringLiteral("true") : QStringLiteral("false"));
    repolish(widget);
}

void setFillRole(QWidget* widget, Token fill) {
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty("fill", tokenName(fill));
    repolish(widget);
}

// The widget's own sheet wins over the application's tone rule, so the colour stays through theme
// changes. It replaces any sheet set before, also applies to child widgets, and makes repolish
// skip this widget from then on.
void setFixedTextColor(QWidget* widget, const QColor& color) {
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
}

void setBottomBorderRole(QWidget* widget, Token border) {
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty("borderBottom", tokenName(border));
    repolish(widget);
}

} // namespace mavunt::ui
