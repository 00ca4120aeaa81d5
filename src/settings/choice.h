#pragma once

#include <type_traits>
#include <utility>

namespace quirebind::detail {

// One setting's value as the merge reads it, and whether it was given: what is not given falls
// back to the next layer (a document's own, then the command line's, then a recipe's defaults,
// then the setting's default, which it holds from the start).
template <class T> class Choice
{
public:
    Choice() = default;
    explicit Choice(T default_value) : value_(std::move(default_value)) {}

    template <class U>
    requires(!std::is_same_v<std::decay_t<U>, Choice>) Choice& operator=(U&& value)
    {
        value_ = std::forward<U>(value);
        given_ = true;
        return *this;
    }

    operator const T&() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    bool given() const { return given_; }

    // Takes `fallback`'s value, and whether it was given, unless this one was given.
    void fall_back_to(const Choice& fallback)
    {
        if (!given_) {
            *this = fallback;
        }
    }

    friend bool operator==(const Choice& choice, const T& value) { return choice.value_ == value; }

private:
    T value_{};
    bool given_ = false;
};

} // namespace quirebind::detail
