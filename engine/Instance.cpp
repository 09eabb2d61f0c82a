/*
 * Defaults Instance's special members where ParameterGestureAudit is complete, as unique_ptr's
 * deleter requires.
 */
#include "engine/Instance.h"

#include "engine/ParameterGestureAudit.h"

namespace lab
{

Instance::Instance() = default;
Instance::~Instance() = default;
Instance::Instance (Instance&&) noexcept = default;

} // namespace lab
