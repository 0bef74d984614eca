#include "shell/windowlayout.h"

#include "browse/columnfitter.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotepane.h"
#include "queue/queuewindow.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDataStream>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolBar>
#include <QTreeView>

#include <array>
#include <optional>

namespace larkspan
{

namespace
{

// The first and smallest size of the window's client area, and of its toolbar.
constexpr QSize kFirstSize(640, 456);
constexpr int kToolbarHeight = 42;
// The panes stop this far short of the right and bottom edges.
constexpr int kEdge = 7;
// Where the panes begin, in window coordinates.
constexpr int kPanesTop = 72;

// One box of the quick-connect strip with its caption, at the first size (window coordinates).
struct StripBox
{
    const char* caption;
    const char* box;
    QPoint captionAt;
    int boxX;
    int boxWidth;
};
constexpr std::array<StripBox, 4> kStrip{{
    {"lblServer", "txtserver", {5, 51}, 40, 169},
    {"lblUser", "txtuser", {216, 50}, 272, 73},
    {"lblPass", "txtpass", {352, 50}, 408, 65},
    {"lblPortCaption", "txtport", {480, 50}, 512, 25},
}};
constexpr int kStripY = 48;
constexpr int kStripBoxHeight = 19;
constexpr QRect kConnect(552, 48, 81, 20);
// The port box leaves at least this much room before the Connect button.
constexpr int kPortGap = 3;

// The splitters at the first size: their handles are the gaps between the controls.
struct SplitterLayout
{
    const char* name;
    int handle;
    std::array<int, 2> sizes;
};
constexpr SplitterLayout kBodyLayout{kSplitBody, 8, {280, 89}};
// The queue pane, when it shows at the first size, takes the lower third of the lists' height.
constexpr SplitterLayout kQueueLayout{kSplitQueue, 6, {180, 94}};
constexpr SplitterLayout kSidesLayout{kSplitSides, 7, {209, 417}};
constexpr SplitterLayout kLocalLayout{kSplitLocal, 2, {102, 152}};
constexpr SplitterLayout kRemoteLayout{kSplitRemote, 7, {105, 168}};
constexpr std::array<const SplitterLayout*, 5> kSplitters{
    &kBodyLayout, &kQueueLayout, &kSidesLayout, &kLocalLayout, &kRemoteLayout};

// Drive1 stands above the folder selector with this gap.
constexpr int kDriveHeight = 21;
constexpr int kDriveGap = 3;
// The connection panel keeps its size; the log starts after it with this gap.
constexpr QSize kPanelSize(209, 89);
constexpr int kPanelGap = 7;

const char* const kLayoutName = "WindowLayout";

QSplitter* makeSplitter(Qt::Orientation orientation, const SplitterLayout& layout, QWidget* parent)
{
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QLatin1String(layout.name));
    splitter->setHandleWidth(layout.handle);
    splitter->setChildrenCollapsible(false);
    return splitter;
}

// The width a port box needs to show `digits` digits whole: the widest digit that many times, the
// box's frame, its text margins, the line edit's own margin of two pixels on each side and the
// cursor after the last digit.
int portWidth(const QLineEdit* box, int digits)
{
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = QRect(0, 0, 100, kStripBoxHeight);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const int frame =
        option.rect.width() - box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).width();
    const QFontMetrics metrics(box->font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    const QMargins margins = box->textMargins();
    return digits * digit + frame + margins.left() + margins.right() + 2 * 2 + 1;
}

// Places a control given in window coordinates inside the central widget.
// The local list's Name column at its narrowest: with the Size column it fills the list's first width.
constexpr int kLocalNameWidth = 100;

void place(QWidget* widget, const QRect& windowRect)
{
    widget->setGeometry(windowRect.translated(0, -kToolbarHeight));
}

class WindowLayout : public QObject
{
public:
    WindowLayout(QMainWindow& window, LocalPane& local, RemotePane& remote);

    /// Places the strip and the panes for the central widget's size.
    void arrange();
    /// The first show: the splitters at their first sizes, then any state waiting for the show.
    void firstShow();

    bool eventFilter(QObject* watched, QEvent* event) override;

    /// The splitter sizes and column widths of `state`.
    void applySplitters(const WindowState& state);

    /// The remote file list, whose columns the layout fits.
    QTreeView* remoteList() const
    {
        return m_remoteList.data();
    }

    std::optional<WindowState> pending;
    bool shown = false;

private:
    QMainWindow& m_window;
    QPointer<QTreeView> m_remoteList;
    QWidget* m_central;
    QSplitter* m_body;
};

WindowLayout::WindowLayout(QMainWindow& window, LocalPane& localPane, RemotePane& remotePane)
    : QObject(&window), m_window(window), m_remoteList(remotePane.ListView2()), m_central(window.centralWidget())
{
    setObjectName(QLatin1String(kLayoutName));

    // The containers are made inside the central widget before the controls move in, so the
    // controls stay in the window's tab order.
    m_body = makeSplitter(Qt::Vertical, kBodyLayout, m_central);
    // The two sides above, the queue pane (installQueuePane) below.
    QSplitter* lists = makeSplitter(Qt::Vertical, kQueueLayout, m_body);
    QSplitter* sides = makeSplitter(Qt::Horizontal, kSidesLayout, lists);

    auto* localSide = new QWidget(sides);
    localSide->setObjectName(QStringLiteral("LocalSide"));
    auto* localColumn = new QVBoxLayout(localSide);
    localColumn->setContentsMargins(0, 0, 0, 0);
    localColumn->setSpacing(kDriveGap);
    QSplitter* local = makeSplitter(Qt::Vertical, kLocalLayout, localSide);
    localPane.Drive1()->setFixedHeight(kDriveHeight);
    localColumn->addWidget(localPane.Drive1());
    // Drive1's hidden caption goes along: assistive technology looks for a caption among the
    // siblings of the control it names.
    if (auto* driveCaption = window.findChild<QLabel*>(QStringLiteral("lblDrive1"))) {
        driveCaption->setParent(localSide);
        driveCaption->hide();
    }
    localColumn->addWidget(local, 1);
    local->addWidget(localPane.Dir1());
    local->addWidget(localPane.ListView1());
    sides->addWidget(localSide);

    QSplitter* remote = makeSplitter(Qt::Vertical, kRemoteLayout, sides);
    remote->addWidget(remotePane.TView1());
    remote->addWidget(remotePane.ListView2());
    sides->addWidget(remote);

    auto* bottom = new QWidget(m_body);
    bottom->setObjectName(QStringLiteral("BottomRow"));
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    bottomRow->setSpacing(kPanelGap);
    auto* panel = m_window.findChild<QWidget*>(QStringLiteral("StatusBox"));
    panel->setFixedSize(kPanelSize);
    bottomRow->addWidget(panel, 0, Qt::AlignTop);
    auto* log = m_window.findChild<QPlainTextEdit*>(QStringLiteral("txtInfo"));
    bottomRow->addWidget(log, 1);
    lists->addWidget(sides);
    m_body->addWidget(lists);
    m_body->addWidget(bottom);

    // Each side may shrink well below its first size, but never so far that a control vanishes;
    // the lists' own minimum sizes would not let the window come back to its first size.
    for (QWidget* pane :
         QList<QWidget*>{localPane.Dir1(), localPane.ListView1(), remotePane.TView1(), remotePane.ListView2(), log})
        pane->setMinimumSize(48, 40);
    localPane.Drive1()->setMinimumWidth(48);

    new ColumnFitter(remotePane.ListView2(), remotePane.remoteFiles());
    // The local list is narrower: its names give way first, so that the sizes show.
    new ColumnFitter(localPane.ListView1(), localPane.localFiles(), kLocalNameWidth);

    m_central->setMinimumSize(kFirstSize.width(), kFirstSize.height() - kToolbarHeight);
    m_central->installEventFilter(this);
    window.installEventFilter(this);
}

void WindowLayout::arrange()
{
    const QSize size = m_central->size();
    const int extra = std::max(0, size.width() - kFirstSize.width());

    // The port box: four digits at the first size, taken from the room before the Connect button;
    // five as soon as the window is wide enough. Whatever width is left goes to the server, user
    // and password boxes in the proportion of their first widths.
    auto* port = m_window.findChild<QLineEdit*>(QStringLiteral("txtport"));
    const int portRoom = kConnect.x() - kPortGap - kStrip[3].boxX;
    const int firstPort = std::clamp(portWidth(port, 4), kStrip[3].boxWidth, portRoom);
    const int portGrowth = std::clamp(portWidth(port, 5) - firstPort, 0, extra);
    const int rest = extra - portGrowth;
    const int stretchTotal = kStrip[0].boxWidth + kStrip[1].boxWidth + kStrip[2].boxWidth;
    std::array<int, 4> growth{
        rest * kStrip[0].boxWidth / stretchTotal, rest * kStrip[1].boxWidth / stretchTotal, 0, portGrowth};
    growth[2] = rest - growth[0] - growth[1];

    int shift = 0;
    for (std::size_t i = 0; i < kStrip.size(); ++i) {
        const StripBox& strip = kStrip[i];
        if (auto* caption = m_window.findChild<QLabel*>(QLatin1String(strip.caption)))
            caption->move(strip.captionAt.x() + shift, strip.captionAt.y() - kToolbarHeight);
        auto* box = m_window.findChild<QLineEdit*>(QLatin1String(strip.box));
        const int width = (i == 3 ? firstPort : strip.boxWidth) + growth[i];
        place(box, QRect(strip.boxX + shift, kStripY, width, kStripBoxHeight));
        shift += growth[i];
    }
    place(m_window.findChild<QPushButton*>(QStringLiteral("cmdConnect")), kConnect.translated(extra, 0));

    place(m_body, QRect(0, kPanesTop, size.width() - kEdge, size.height() + kToolbarHeight - kPanesTop - kEdge));
}

void WindowLayout::firstShow()
{
    shown = true;
    for (const SplitterLayout* layout : kSplitters) {
        if (QSplitter* splitter = windowSplitter(m_window, layout->name))
            layout == &kQueueLayout ? applyQueueSplitterSizes(m_window, {layout->sizes[0], layout->sizes[1]})
                                    : splitter->setSizes({layout->sizes[0], layout->sizes[1]});
    }
    if (pending) {
        applySplitters(*pending);
        pending.reset();
    }
}

void WindowLayout::applySplitters(const WindowState& state)
{
    // Outer splitters first: an inner one's sizes hold for the size the outer one gives it.
    for (const SplitterLayout* layout : kSplitters) {
        QSplitter* splitter = windowSplitter(m_window, layout->name);
        const auto kept = state.splitters.find(QLatin1String(layout->name));
        if (splitter == nullptr || kept == state.splitters.end())
            continue;
        const QList<int>& sizes = kept->second;
        if (sizes.size() != splitter->count() || std::count(sizes.begin(), sizes.end(), 0) > 0)
            continue;
        if (layout == &kQueueLayout)
            applyQueueSplitterSizes(m_window, sizes);
        else
            splitter->setSizes(sizes);
    }
    if (ColumnFitter* fitter = remoteList() != nullptr ? ColumnFitter::of(remoteList()) : nullptr;
        fitter && !state.columnWidths.isEmpty())
        fitter->setUserWidths(state.columnWidths);
}

bool WindowLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_central && event->type() == QEvent::Resize)
        arrange();
    else if (watched == &m_window && event->type() == QEvent::Show && !shown)
        firstShow();
    return false;
}

/// What a QWidget::saveGeometry() record holds of the window's place: the frame's rectangle, the
/// client area's in the normal (not maximised) state, and the state.
struct SavedPlace
{
    QRect frame;
    QRect normal;
    bool maximized = false;
    bool fullScreen = false;
};

std::optional<SavedPlace> readSavedPlace(const QByteArray& geometry)
{
    // The record's layout, unchanged since its first version: a magic number, a major and a minor
    // version, the frame and normal rectangles, the screen's number, the two state flags; later
    // versions only append to it.
    constexpr quint32 kMagic = 0x1D9D0CB;
    QDataStream stream(geometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    SavedPlace place;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    stream >> magic >> major >> minor >> place.frame >> place.normal >> screen >> maximized >> fullScreen;
    if (stream.status() != QDataStream::Ok || magic != kMagic || major < 1 || major > 3 || !place.frame.isValid() ||
        !place.normal.isValid())
        return std::nullopt;
    place.maximized = maximized != 0;
    place.fullScreen = fullScreen != 0;
    return place;
}

/// Puts the window back where a saveGeometry() record says it was. The frame's top-left corner
/// goes back where it was and the client area gets its size: move() places a window by its frame,
/// with a window manager (which adds the frame) and without one (where frame and client are one),
/// so no frame or title bar height is added on the way back, however often the window is closed
/// and opened. QWidget::restoreGeometry() instead moves a client area that stood at the top of the
/// screen down by a title bar's height, making room for a frame there is none of.
void restorePlace(QWidget& window, const QByteArray& geometry)
{
    const std::optional<SavedPlace> place = readSavedPlace(geometry);
    if (!place)
        return;
    if (place->maximized || place->fullScreen) {
        window.restoreGeometry(geometry); // the screen it filled, and its normal place behind that
        return;
    }
    window.resize(place->normal.size().expandedTo(window.minimumSize()));
    // The place only when a screen shows the top of the frame, where a user grabs the window; a
    // place off every screen is left to the window system.
    const QRect titleStrip(place->frame.topLeft(), QSize(place->frame.width(), kToolbarHeight));
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
            return screen->availableGeometry().intersects(titleStrip);
        }))
        window.move(place->frame.topLeft());
}

WindowLayout* windowLayout(const QWidget& window)
{
    return window.findChild<WindowLayout*>(QLatin1String(kLayoutName), Qt::FindDirectChildrenOnly);
}

} // namespace

void installWindowLayout(QMainWindow& window, LocalPane& local, RemotePane& remote)
{
    if (windowLayout(window) != nullptr)
        return;
    auto* layout = new WindowLayout(window, local, remote);
    // The window's first size is its smallest.
    if (auto* toolbar = window.findChild<QToolBar*>(QStringLiteral("Toolbar1")))
        toolbar->setFixedHeight(kToolbarHeight);
    window.resize(window.minimumSizeHint());
    layout->arrange();
}

QSplitter* windowSplitter(const QWidget& window, const char* name)
{
    return window.findChild<QSplitter*>(QLatin1String(name));
}

WindowState captureWindowState(const QWidget& window)
{
    WindowState state;
    state.geometry = window.saveGeometry();
    state.replaceDownload = transferPreferences().download;
    state.replaceUpload = transferPreferences().upload;
    state.transfersAtOnce = transferPreferences().atOnce;
    state.keepAliveSeconds = transferPreferences().keepAliveSeconds;
    if (const auto* local = window.findChild<LocalPane*>(QStringLiteral("LocalPane")))
        state.localFolder = Dir1Path(*local);
    state.queuePaneShown = queuePaneChoice(window);
    WindowLayout* layout = windowLayout(window);
    if (layout != nullptr && !layout->shown && layout->pending) {
        // Never shown: the splitters hold nothing of the user's yet.
        state.splitters = layout->pending->splitters;
        state.columnWidths = layout->pending->columnWidths;
        return state;
    }
    for (const SplitterLayout* splitterLayout : kSplitters) {
        QSplitter* splitter = windowSplitter(window, splitterLayout->name);
        // A hidden queue pane's height is the one it had when it last showed.
        const QList<int> sizes = splitterLayout == &kQueueLayout ? queueSplitterSizes(window)
                                 : splitter != nullptr           ? splitter->sizes()
                                                                 : QList<int>();
        if (!sizes.isEmpty())
            state.splitters[QLatin1String(splitterLayout->name)] = sizes;
    }
    if (ColumnFitter* fitter =
            layout != nullptr && layout->remoteList() != nullptr ? ColumnFitter::of(layout->remoteList()) : nullptr)
        state.columnWidths = fitter->userWidths();
    return state;
}

void applyWindowState(QWidget& window, const WindowState& state)
{
    transferPreferences().download = state.replaceDownload;
    transferPreferences().upload = state.replaceUpload;
    transferPreferences().atOnce = state.transfersAtOnce;
    transferPreferences().keepAliveSeconds = state.keepAliveSeconds;
    if (!state.geometry.isEmpty())
        restorePlace(window, state.geometry);
    // The folder used last, where it can still be read; else the pane stays where it opened.
    if (auto* local = window.findChild<LocalPane*>(QStringLiteral("LocalPane"));
        local != nullptr && !state.localFolder.isEmpty() && state.localFolder != Dir1Path(*local))
        SetDir1Path(*local, state.localFolder);
    if (state.queuePaneShown)
        setQueuePaneShown(window, *state.queuePaneShown);
    WindowLayout* layout = windowLayout(window);
    if (layout == nullptr)
        return;
    if (layout->shown)
        layout->applySplitters(state);
    else
        layout->pending = state;
}

void restoreWindowState(QWidget& window, const QString& path)
{
    if (const std::optional<WindowState> state = readWindowStateFile(path))
        applyWindowState(window, *state);
}

bool saveWindowState(const QWidget& window, const QString& path)
{
    return writeWindowStateFile(path, captureWindowState(window));
}

} // namespace larkspan
