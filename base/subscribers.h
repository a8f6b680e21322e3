// A list of subscribers to one event, called in the order they subscribed:
// connecting one never removes another.
#pragma once

#include <functional>
#include <utility>
#include <vector>

template <class... Args>
class Subscribers {
public:
    using Handler = std::function<void(Args...)>;
    // An empty handler is ignored.
    void add(Handler handler) {
        if (handler) handlers_.push_back(std::move(handler));
    }
    void operator()(Args... args) const {
        for (const Handler& handler : handlers_) handler(args...);
    }
    bool empty() const { return handlers_.empty(); }
    void clear() { handlers_.clear(); }

private:
    std::vector<Handler> handlers_;
};
