/*
 * A single condition variable serves both sides: pass() wakes wait_entered(), then sleeps until
 * release(), so hold() has to come before the call that is to be caught.
 */
#include "support/gate.h"

namespace qv::test {

void Gate::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void Gate::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

void Gate::pass()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    // When the gate is open this never unlocks, so wait_entered() cannot see a call that merely
    // passes through.
    m_changed.wait(lock, [&] { return !m_held; });
    --m_waiting;
}

bool Gate::wait_entered(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_waiting > 0; });
}

}  // namespace qv::test
