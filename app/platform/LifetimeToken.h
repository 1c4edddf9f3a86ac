#pragma once
// For owners that are not QObjects: a coroutine that suspends keeps a watch on its owner's token and
// checks it after every await, so it never touches an owner that was destroyed meanwhile.

#include <memory>

class LifetimeToken {
public:
    class Watch {
    public:
        bool alive() const { return !m_token.expired(); }

    private:
        friend class LifetimeToken;
        explicit Watch(std::weak_ptr<const int> token)
            : m_token(std::move(token)) {}
        std::weak_ptr<const int> m_token;
    };

    LifetimeToken() = default;
    // A copy of an owner is another owner with a lifetime of its own.
    LifetimeToken(const LifetimeToken&) {}
    LifetimeToken& operator=(const LifetimeToken&) { return *this; }

    Watch watch() const { return Watch(m_token); }

private:
    std::shared_ptr<const int> m_token = std::make_shared<const int>(0);
};
