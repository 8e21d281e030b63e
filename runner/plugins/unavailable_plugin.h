#pragma once

namespace vorel {

// A platform service this desktop does not have: registered so the order and keys stay complete,
// and it answers only that it is unavailable.
template <typename Interface>
class UnavailablePlugin final : public Interface {
public:
    bool isAvailable() const override { return false; }
};

}  // namespace vorel
