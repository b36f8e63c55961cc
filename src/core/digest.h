#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace zelvo {

// SHA-256 of bytes that arrive in pieces, as lower-case hexadecimal.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(const void* data, std::size_t size);
    std::string hex();  // once, after the last update

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(const std::string& bytes);

}  // namespace zelvo
