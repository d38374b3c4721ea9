/*
 * Wraps Qt's application, timer and screen services in process-wide objects. Run hooks the event
 * dispatcher's aboutToBlock signal so OnIdle runs each time the loop is about to wait. SafeCall
 * wraps handlers so an escaping exception goes to HandleException, which shows an error box or
 * passes it to OnException. TTimer drives a QTimer whose timeout runs OnTimer through SafeCall,
 * and TScreen caches font families and holds a single override cursor. Most calls first check for
 * a Qt application instance and give empty or zero results without one.
 */
#include "platform/Forms.h"

#include "platform/Dialogs.h"
#include "platform/ScreenCursors.h"
#include "platform/SysUtils.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace kv {

// ---- TApplication ------------------------------------------------------------------

struct TApplication::Hooks {
    QMetaObject::Connection IdleConnection;
};

TApplication::TApplication() : FHooks(std::make_unique<Hooks>()) {}

// Disconnecting stops the dispatcher from calling Idle on a destroyed object.
TApplication::~TApplication() { QObject::disconnect(FHooks->IdleConnection); }

void TApplication::SetTitle(const std::string& Value)
{
    FTitle = Value;
    if (QCoreApplication::instance())
        QCoreApplication::setApplicationName(QString::fromStdString(Value));
}

std::string TApplication::ExeName() const
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath().toStdString();
    // readlink does not add a terminator, so the string is built from the returned length n; a
    // failed call (-1) gives an empty name.
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void TApplication::Idle()
{
    // FInIdle blocks re-entry: if OnIdle processes messages, the loop may block again and emit
    // aboutToBlock while the handler is still running.
    if (!OnIdle || FInIdle)
        return;
    FInIdle = true;
    bool done = true;
    SafeCall([&] { OnIdle(this, done); }, this);
    FInIdle = false;
    // A zero-delay single shot runs after pending events, so the loop does not sleep before the
    // next idle call.
    if (!done) // asked to be called again without waiting
        QTimer::singleShot(0, [this] { Idle(); });
}

void TApplication::Run()
{
    if (!QCoreApplication::instance())
        return;
    // The connection is made only once, so calling Run again does not add a second idle handler.
    if (auto* d = QAbstractEventDispatcher::instance(QThread::currentThread()); d && !FHooks->IdleConnection)
        FHooks->IdleConnection = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, [this] { Idle(); });
    // A Terminate issued before Run makes Run return without entering the loop.
    if (!FTerminated)
        QCoreApplication::exec();
}

void TApplication::ProcessMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    FTerminated = true;
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

void TApplication::ShowException(const std::exception& E)
{
    std::string msg = E.what();
    // "Disk full" becomes "Disk full.", while an empty message stays empty.
    if (!msg.empty() && msg.back() != '.')
        msg += '.';
    MessageBox(msg, FTitle, MB_OK | MB_ICONERROR);
}

void TApplication::HandleException(TObject* Sender, const std::exception& E)
{
    // EAbort is a silent exception: neither OnException nor the error box sees it.
    if (dynamic_cast<const EAbort*>(&E))
        return;
    if (OnException)
        OnException(Sender, E);
    else
        ShowException(E);
}

int32_t TApplication::MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags)
{
    return kv::MessageBox(Text, Caption.empty() ? FTitle : Caption, Flags);
}

TApplication* Application()
{
    static TApplication* app = new TApplication; // process-wide, never freed
    return app;
}

bool SafeCall(const std::function<void()>& Handler, TObject* Sender)
{
    try {
        if (Handler)
            Handler();
        return true;
    } catch (const std::exception& e) {
        try {
            Application()->HandleException(Sender, e);
        } catch (...) {
            // The error box itself failed: nothing sensible is left to show.
        }
    } catch (...) {
        try {
            // Exceptions not derived from std::exception reach the handler as an Exception with a
            // fixed text.
            Application()->HandleException(Sender, Exception("Unknown exception"));
        } catch (...) {
        }
    }
    return false;
}

// ---- TTimer -----------------------------------------------------------------------------

struct TTimer::Impl {
    QTimer Timer;
};

TTimer::TTimer() : FImpl(std::make_unique<Impl>())
{
    // Auto-repeat delays (400 ms, then 100 ms) are user-visible: never fire early as
    // Qt's coarse timers may.
    FImpl->Timer.setTimerType(Qt::PreciseTimer);
    // The connection dies with the QTimer inside FImpl, so the captured this never outlives the
    // TTimer.
    QObject::connect(&FImpl->Timer, &QTimer::timeout, [this] {
        if (OnTimer)
            SafeCall([this] { OnTimer(this); }, this);
    });
    Update();
}

TTimer::~TTimer() { FImpl->Timer.stop(); }

void TTimer::SetInterval(uint32_t Value)
{
    if (Value == FInterval)
        return;
    FInterval = Value;
    Update();
}

void TTimer::SetEnabled(bool Value)
{
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    Update();
}

void TTimer::Update()
{
    // Stopping first makes a changed interval count from now, and it leaves the timer stopped when
    // disabled or at 0.
    FImpl->Timer.stop();
    if (FEnabled && FInterval > 0) {
        // A uint32 above INT_MAX, such as 0x80000000, would turn negative as an int, so it is
        // clamped to 2147483647.
        FImpl->Timer.setInterval(int(std::min<uint32_t>(FInterval, 0x7FFFFFFF)));
        FImpl->Timer.start();
    }
}

// ---- TScreen ------------------------------------------------------------------------------

const TStringList& TScreen::Fonts()
{
    // The list is built only on the first call; built without a GUI application, it stays empty
    // for good.
    if (!FFonts) {
        FFonts = std::make_unique<TStringList>();
        FFonts->SetSorted(true);
        if (QGuiApplication::instance())
            for (const QString& f : QFontDatabase::families())
                FFonts->Add(f.toStdString());
    }
    return *FFonts;
}

void TScreen::SetCursor(TCursor Value)
{
    if (Value == FCursor)
        return;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt stacks override cursors. Popping the previous one before pushing keeps at most one
        // pushed: crHourGlass then crDefault leaves none.
        if (FCursor != crDefault)
            QGuiApplication::restoreOverrideCursor();
        if (Value != crDefault)
            QGuiApplication::setOverrideCursor(ScreenCursorFor(Value));
    }
    FCursor = Value;
}

int32_t TScreen::Width() const
{
    QScreen* s = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    // With no GUI application or no primary screen, the size is 0.
    return s ? s->geometry().width() : 0;
}

int32_t TScreen::Height() const
{
    QScreen* s = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    return s ? s->geometry().height() : 0;
}

TScreen* Screen()
{
    static TScreen* screen = new TScreen; // process-wide, never freed
    return screen;
}

} // namespace kv
