#include "scriptwatchdog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScriptEngine>
#include <QScriptValue>
#include <QWheelEvent>

ScriptWatchdog::ScriptWatchdog(QScriptEngine &engine, int limitMs, const QString &stoppedText)
    : m_engine(engine)
    , m_limitMs(limitMs)
    , m_stoppedText(stoppedText)
{
    // The engine lets events in only after the limit's worth of script time:
    // a script that ends sooner never processes any.
    m_engine.setProcessEventsInterval(limitMs);
    // Fires at the first event processing, which the engine makes only once
    // the limit is up; the clock decides, whatever the timer's precision.
    m_check.setInterval(0);
    connect(&m_check, &QTimer::timeout, this, [this] {
        if (m_expired || m_clock.elapsed() < m_limitMs)
            return;
        m_expired = true;
        m_engine.abortEvaluation(QScriptValue(m_stoppedText));
    });
    m_clock.start();
    m_check.start();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

ScriptWatchdog::~ScriptWatchdog()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    m_check.stop();
    // Served now that the script is over: the events reach their receivers
    // when the program next returns to its event loop.
    for (const HeldInput &held : qAsConst(m_heldInput)) {
        if (held.receiver)
            QCoreApplication::postEvent(held.receiver, held.event);
        else
            delete held.event;
    }
}

bool ScriptWatchdog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_check)
        return false;
    switch (event->type()) {
    case QEvent::Timer:
        // Not delivered, so not stopped either: the timer fires again.
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        m_heldInput.append({watched, new QMouseEvent(*static_cast<QMouseEvent *>(event))});
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        m_heldInput.append({watched, new QKeyEvent(*static_cast<QKeyEvent *>(event))});
        return true;
    case QEvent::Wheel:
        m_heldInput.append({watched, new QWheelEvent(*static_cast<QWheelEvent *>(event))});
        return true;
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        // Other requests of the operator go unanswered while the script is
        // being stopped, as on a busy window.
        return true;
    default:
        return false;
    }
}
