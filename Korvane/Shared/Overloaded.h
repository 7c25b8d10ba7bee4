#pragma once

namespace korvane {

// One visitor from several lambdas, for std::visit over an error's cases.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace korvane
