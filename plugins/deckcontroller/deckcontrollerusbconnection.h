#pragma once

#include "plugins/deckcontroller/deckcontrollerconnection.h"

#include <QTimer>

// The connection of a USB deck controller: the unit counts as connected once its application
// answers or it is found in recovery. Asked of the visible device on the GUI thread, at once
// and then every kRetryMs after the previous answer, kAttempts times before it counts as
// failed; a device that knows nothing of its unit yet costs no attempt.
class DeckControllerUSBConnection : public DeckControllerConnection
{
    Q_OBJECT
public:
    static constexpr int kAttempts = 10;
    static constexpr int kRetryMs = 200;

    explicit DeckControllerUSBConnection(VisibleDeckController* device);

    void reconnect() override;
    void applySettings() override;
    bool settingsUpdateFailed() override;

    int attemptsLeft() const { return m_attemptsLeft; }

private Q_SLOTS:
    void onTimeout();

private:
    int m_attemptsLeft = kAttempts;
    VisibleDeckController* m_device;
    QTimer m_timer;
};
