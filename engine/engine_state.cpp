#include "engine/engine_state.h"

EngineBinding::EngineBinding(EngineState& state) : m_previous(engine_binding::bound) {
    engine_binding::bound = &state;
}

EngineBinding::~EngineBinding() { engine_binding::bound = m_previous; }
