#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// Error helpers shared by the test binaries; any thread.
namespace lab::test
{
// The message of the std::runtime_error that work throws, or noError when it returns.
inline std::string errorOf (const std::function<void()>& work, const std::string& noError = "(no error)")
{
    try
    {
        work();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return noError;
}
} // namespace lab::test
