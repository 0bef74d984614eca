#pragma once

// The widths of a report view's columns (ListView1, ListView2): the Size and Date columns are at
// least as wide as their longest text, the Name column takes the width left over, and none is narrower
// than the layout's widths (Name 133, Size 80, Date 80 pixels). A column the user drags keeps the
// width the user gave it from then on.

#include <QList>
#include <QObject>
#include <QTimer>

#include <array>

class QTreeView;

namespace larkspan
{

class FileListModel;

class ColumnFitter : public QObject
{
    Q_OBJECT
public:
    /// The fitter of `view`, which shows `model`; it lives as long as the view. The Name column is
    /// never narrower than `minimumNameWidth` (the layout's 133 pixels unless a narrower list needs
    /// room for its Size column).
    ColumnFitter(QTreeView* view, FileListModel* model, int minimumNameWidth = 133);

    /// The fitter installed on `view`, or null.
    static ColumnFitter* of(const QTreeView* view);

    /// The widths the user gave Name, Size and Date by dragging (0: the column fits itself).
    QList<int> userWidths() const;
    /// Takes widths given by the user earlier (as userWidths() returned them) and fits again.
    void setUserWidths(const QList<int>& widths);

    /// Sets the widths now.
    void fit();

    /// The width a Size or Date cell needs to show `text` whole.
    int neededWidth(const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentsChanged();
    void sectionResized(int column, int oldWidth, int newWidth);
    /// The width the longest text of `column` (Size or Date) needs, its caption included.
    int longestTextWidth(int column) const;

    QTreeView* m_view;
    const QObject* m_headerViewport = nullptr;
    const QObject* m_viewport = nullptr;
    FileListModel* m_model;
    int m_minimumNameWidth;
    QTimer m_refit;
    std::array<int, 3> m_userWidths{};
    std::array<int, 3> m_needed{};
    bool m_measured = false;
    bool m_fitting = false;
    bool m_headerPressed = false;
};

} // namespace larkspan
