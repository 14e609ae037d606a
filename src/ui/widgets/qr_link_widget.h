#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace mavunt::ui {

// The modules of a link's QR code: byte mode, error correction M, the smallest version that holds
// the link. Empty when the link is empty or too long for any version.
struct QrModules {
    int side = 0;
    // Row by row, true for a dark module.
    std::vector<bool> dark;

    bool isEmpty() const { return side == 0; }
    bool at(int x, int y) const { return dark[size_t(y) * size_t(side) + size_t(x)]; }
    static QrModules encode(const QString& link);
};

// A link drawn as a QR code on a white square with rounded corners and a margin of 16, so that a
// phone's camera can read it from the screen in either theme.
class QRLinkWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 16;

    QRLinkWidget(const QString& link, int side, QWidget* parent = nullptr);

    const QString& link() const { return m_link; }
    const QrModules& modules() const { return m_modules; }
    // The code alone, black on white with a quiet zone of four modules, `scale` pixels a module:
    // what a scanner reads.
    static QImage renderCode(const QrModules& modules, int scale);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_link;
    int m_side;
    QrModules m_modules;
};

} // namespace mavunt::ui
