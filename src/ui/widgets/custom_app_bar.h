#pragma once

#include "ui/theme/theme.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace mavunt::ui {

class PageStack;

// The 44 x 44 outlined back button: a left chevron, or a cross with the close flag. The
// surrounding control gives it its action.
class CustomBackButton : public QWidget {
    Q_OBJECT
public:
    explicit CustomBackButton(bool close = false, QWidget* parent = nullptr);
    bool isClose() const { return m_close; }
    // Over a backdrop that is dark whatever the theme (the picture viewer).
    void setOnDarkBackdrop(bool onDark);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_close;
    bool m_onDark = false;
};

// The app bar's title: its whole text for whoever reads it, painted cut short with an ellipsis
// when the bar leaves it less room than it needs (a centred title clipped at both ends reads as a
// different word).
class AppBarTitle : public QLabel {
public:
    using QLabel::QLabel;
    // What is painted at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The flat top bar of a page: a back button when the page's stack can go back, the title
// (centred unless turned off) and a trailing control, with an optional tab bar below.
class CustomAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    explicit CustomAppBar(const QString& title, QWidget* parent = nullptr);

    void setTrailing(QWidget* trailing);
    // Sizes the trailing area again after its content changed (a control shown or hidden).
    void refitTrailing();
    // Runs instead of going back one page.
    void setBackAction(std::function<void()> action) { m_backAction = std::move(action); }
    void setBackground(std::optional<Token> fill);
    void setTabBar(QWidget* tabBar);
    void setCenterTitle(bool centered);
    void setTitleTapAction(std::function<void()> action) { m_titleTap = std::move(action); }

    bool showsBackButton() const;
    QLabel* titleLabel() const { return m_title; }
    // 56 high, plus the tab bar's preferred height when there is one.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateLeading();
    void layoutBar();

    QWidget* m_bar;
    QWidget* m_leading;
    CustomBackButton* m_back;
    AppBarTitle* m_title;
    QWidget* m_trailingHost;
    QWidget* m_trailing = nullptr;
    QWidget* m_tabBar = nullptr;
    std::function<void()> m_backAction;
    std::function<void()> m_titleTap;
    bool m_centered = true;
};

} // namespace mavunt::ui
