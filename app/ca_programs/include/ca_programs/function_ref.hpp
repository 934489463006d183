// A view of a callable, as a parameter that takes any lambda without a template: two pointers,
// the callable's address and a function that calls it. It does not own the callable, which must
// outlive it; a lambda written in the call that takes the view lives as long as that call.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ca_programs {

template <typename Signature>
class function_ref;

template <typename Result, typename... Arguments>
class function_ref<Result(Arguments...)> {
  public:
    // A view of `callable`, called as a const object.
    template <typename Callable>
    requires(!std::is_same_v<Callable, function_ref> &&
             std::is_invocable_r_v<Result, const Callable&, Arguments...>)
        // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions): a view, as a span
        function_ref(const Callable& callable)
    noexcept
        : callable_{std::addressof(callable)},
          call_{[](const void* viewed, Arguments... arguments) -> Result {
              return std::invoke(*static_cast<const Callable*>(viewed),
                                 std::forward<Arguments>(arguments)...);
          }}
    {
    }

    Result operator()(Arguments... arguments) const
    {
        return call_(callable_, std::forward<Arguments>(arguments)...);
    }

  private:
    const void* callable_;
    Result (*call_)(const void*, Arguments...);
};

} // namespace ca_programs
