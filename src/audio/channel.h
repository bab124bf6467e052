// The two channels of the audio thread: the command queue (many senders, one receiver, unbounded) and
// the one-answer reply slot each request brings along. Both notice when the other end has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::audio {

namespace detail {

template <class T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive {true};
    bool receiver_alive {true};
};

template <class T>
struct QueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders {0};
    bool receiver_alive {true};
};

}  // namespace detail

// The answering end of a reply slot. Dropping it unanswered closes the slot.
template <class T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept
    {
        close();
        m_state = std::move(other.m_state);
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Hands over the one answer. False when nobody waits for it any more (the answer is dropped).
    bool send(T value)
    {
        if (!m_state) return false;
        bool delivered = false;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_alive && !m_state->value) {
                m_state->value.emplace(std::move(value));
                delivered = true;
            }
        }
        close();
        return delivered;
    }

private:
    void close()
    {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_alive = false;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> m_state;
};

// The waiting end of a reply slot.
template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : m_state(std::move(state)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver()
    {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
    }

    // The answer, or nothing when the deadline passed or the sender went away without answering.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_until(lock, deadline, [&] { return m_state->value || !m_state->sender_alive; });
        if (!m_state->value) return std::nullopt;
        std::optional<T> out = std::move(m_state->value);
        m_state->value.reset();
        return out;
    }

private:
    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_slot()
{
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

template <class T>
class QueueReceiver;

// A sending end of the command queue; copies are further senders.
template <class T>
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : m_state(std::move(state))
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    QueueSender(const QueueSender& other) : QueueSender(other.m_state) {}
    QueueSender& operator=(const QueueSender&) = delete;
    ~QueueSender()
    {
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
        }
        m_state->ready.notify_all();
    }

    // Queues `item`. When the receiver has gone, hands it back instead.
    std::optional<T> send(T item)
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_alive) {
                m_state->items.push_back(std::move(item));
                m_state->ready.notify_one();
                return std::nullopt;
            }
        }
        return std::optional<T>(std::move(item));
    }

private:
    std::shared_ptr<detail::QueueState<T>> m_state;
};

// The single receiving end of the command queue. Dropping it drops every queued item.
template <class T>
class QueueReceiver {
public:
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : m_state(std::move(state)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver()
    {
        if (!m_state) return;
        std::deque<T> dropped;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        dropped.swap(m_state->items);
    }

    // How many items wait in the queue (what a stalled thread has yet to serve).
    std::size_t queued() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->items.size();
    }

    // The next item, waiting for one; nothing once every sender has gone and the queue is empty.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->items.empty() || m_state->senders == 0; });
        if (m_state->items.empty()) return std::nullopt;
        std::optional<T> out(std::move(m_state->items.front()));
        m_state->items.pop_front();
        return out;
    }

private:
    std::shared_ptr<detail::QueueState<T>> m_state;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> command_queue()
{
    auto state = std::make_shared<detail::QueueState<T>>();
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace qv::audio
