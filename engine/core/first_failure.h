// Steps that must all run even when one of them fails.
#pragma once

#include <exception>

namespace kavori {

// Runs every step, remembering the first failure, which is rethrown once all have run.
class TFirstFailure {
public:
    template <typename TStep>
    void Run(TStep&& step) {
        try {
            step();
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
    }
    void Rethrow() const {
        if (FirstError) std::rethrow_exception(FirstError);
    }
    bool Failed() const { return static_cast<bool>(FirstError); }

private:
    std::exception_ptr FirstError;
};

// Runs `action`, then `cleanup` whatever happened; the first failure goes on.
template <typename TAction, typename TCleanup>
void RunThenCleanUp(TAction&& action, TCleanup&& cleanup) {
    TFirstFailure failure;
    failure.Run(action);
    failure.Run(cleanup);
    failure.Rethrow();
}

}  // namespace kavori
