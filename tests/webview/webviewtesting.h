#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

// The value of a script run in the page, or "<no answer>" when it gives none in time. The answer
// lands in storage of its own: one that comes after the caller gave up finds it still there.
inline QVariant runScript(QWebEnginePage* page, const QString& script, int timeoutMs = 20000)
{
    struct Answer
    {
        QVariant value;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, timeoutMs))
        return QStringLiteral("<no answer>");
    return answer->value;
}

// Waits until the page's script holds the published objects.
inline bool waitForChannel(QWebEnginePage* page, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] { return runScript(page, "window.webChannelObjects !== undefined").toBool(); },
        timeoutMs);
}

// Keeps a picture of the widget in the build folder's screenshots.
inline bool saveShot(QWidget* widget, QString name)
{
    const QString folder = qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/../screenshots";
    QDir().mkpath(folder);
    name.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(':'));
    return widget->grab().save(folder + "/" + name + ".png");
}

// The warnings logged while the action runs, until one matches `awaited` (the channel calls it
// made arrive when they do) or the time is up, and a little after, so that a second one shows.
inline QStringList warningsDuring(const std::function<void()>& action,
                                  const QRegularExpression& awaited, int timeoutMs = 20000)
{
    static QStringList* sink;
    QStringList warnings;
    sink = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                sink->append(text);
        });
    action();
    (void)QTest::qWaitFor([&] { return !warnings.filter(awaited).isEmpty(); }, timeoutMs);
    QTest::qWait(300);
    qInstallMessageHandler(previous);
    return warnings;
}

// Answers the next modal dialog of the kind, from inside its own event loop, once it is up.
template<typename Dialog> void whenModalShows(const std::function<void(Dialog*)>& answer)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        const QPointer<Dialog> guard(dialog);
        answer(dialog);
        // Closed even when a check in the answer failed.
        if (guard && guard->isVisible())
            guard->reject();
    });
    poll->start();
}

inline void whenFileDialogShows(const std::function<void(QFileDialog*)>& answer)
{
    whenModalShows<QFileDialog>(answer);
}

// Types the name into the dialog's own field and accepts, as a person would.
inline void typeAndAccept(QFileDialog* dialog, const QString& folder, const QString& typed)
{
    dialog->setDirectory(folder);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(field);
    field->setText(typed);
    // What its Open or Save button does.
    QMetaObject::invokeMethod(dialog, "accept");
}
