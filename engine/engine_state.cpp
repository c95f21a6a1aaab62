#include "engine/engine_state.h"

namespace {

thread_local EngineState* t_bound = nullptr;

}  // namespace

EngineBinding::EngineBinding(EngineState& state) : m_previous(t_bound) { t_bound = &state; }

EngineBinding::~EngineBinding() { t_bound = m_previous; }

EngineState& boundEngine() { return *t_bound; }

EngineState* boundEngineOrNull() { return t_bound; }
