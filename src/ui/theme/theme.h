#pragma once

#include "ui/theme/app_tokens.h"
#include "ui/theme/typo_theme.h"

#include <QObject>
#include <QPalette>

class QWidget;

namespace mavunt::ui {

enum class Brightness { light, dark };

// Typed names of the tokens and text styles, so screens cannot misspell a style-sheet role.
enum class Token {
#define MAVUNT_TOKEN_ENUM(name, light, dark) name,
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_ENUM)
#undef MAVUNT_TOKEN_ENUM
};
enum class Typo {
#define MAVUNT_TYPO_ENUM(name, size, weight, height) name,
    MAVUNT_TYPO_STYLES(MAVUNT_TYPO_ENUM)
#undef MAVUNT_TYPO_ENUM
};
QString tokenName(Token token);
QString typoName(Typo typo);
QColor tokenColor(const AppTokens& tokens, Token token);
const TypoStyle& typoStyle(const TypoTheme& theme, Typo typo);

// The theme in force in the running program: one token set and its text styles, applied to every
// widget through the application palette and one style sheet built from the tokens. Painted
// controls read the tokens at paint time, so a switch repaints them in the new colours. The
// composition root owns the one the program switches; a test makes its own.
class Theme : public QObject {
    Q_OBJECT
public:
    explicit Theme(QObject* parent = nullptr);

    Brightness brightness() const { return m_brightness; }
    const AppTokens& tokens() const { return m_tokens; }
    const TypoTheme& typo() const { return m_typo; }

    // Installs the set of that brightness on the running application (palette, font, style
    // sheet). Applying the brightness already in force does nothing.
    void apply(Brightness brightness);

    static QPalette paletteFor(const AppTokens& tokens);
    static QString styleSheetFor(const AppTokens& tokens, const TypoTheme& typo);

signals:
    void changed();

private:
    void install();

    Brightness m_brightness = Brightness::light;
    AppTokens m_tokens;
    TypoTheme m_typo;
    bool m_installed = false;
};

// The brightness, tokens and styles in force at a widget. One theme styles the whole program, and
// what it installed lives with the application's palette and style sheet, so these read it there
// (light before any theme was applied, and without an application).
Brightness brightnessOf(const QWidget* = nullptr);
const AppTokens& tokensOf(const QWidget* = nullptr);
const TypoTheme& typoOf(const QWidget* = nullptr);

// Style-sheet roles. Labels and panes name their style and colour; the theme's style sheet gives
// them their look, so a theme switch reaches them without code in the screens.
void setTextRole(QWidget* widget, Typo typo, Token tone);
void setTextWeight(QWidget* widget, int cssWeight);
void setTextItalic(QWidget* widget, bool italic);
void setFillRole(QWidget* widget, Token fill);
// A colour the design fixes (the always-light dialogs); takes precedence over the tone.
void setFixedTextColor(QWidget* widget, const QColor& color);
// A 1-pixel bottom border in the given token.
void setBottomBorderRole(QWidget* widget, Token border);

} // namespace mavunt::ui
