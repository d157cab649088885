// Answers the next modal window of a test: once a modal window of type W is up, `act` gets it (to
// click a button or press a key); the test goes on when the window has closed.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace selector::testing {

template <typename W>
void WhenModal(std::function<void(W*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* window = dynamic_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(window);
        }
    });
    timer->start();
}

}  // namespace selector::testing
