#pragma once
// Work that goes on while the event loop turns (a write handed to a worker) and that later work of
// the same kind must not overtake: each piece takes its turn, in the order it asked for one. Taking
// a free turn never suspends, so work that runs straight through costs nothing extra.

#include "Async.h"

#include <QCoroTask>

#include <deque>

class TakeTurns {
public:
    bool busy() const { return m_busy; }

    // Hold the turn with a Held from the moment this returns.
    QCoro::Task<void> take() {
        while (m_busy) {
            Completion<void> next;
            m_waiters.push_back(next);
            co_await next;
        }
        m_busy = true;
    }

    // Gives the turn back, however the holder's coroutine ends.
    class Held {
    public:
        explicit Held(TakeTurns& turns)
            : m_turns(turns) {}
        ~Held() { m_turns.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        TakeTurns& m_turns;
    };

private:
    void release() {
        m_busy = false;
        if (m_waiters.empty()) return;
        // The next in line resumes at once and takes the turn before anyone else can ask.
        Completion<void> next = m_waiters.front();
        m_waiters.pop_front();
        next.complete();
    }

    bool m_busy = false;
    std::deque<Completion<void>> m_waiters;
};
