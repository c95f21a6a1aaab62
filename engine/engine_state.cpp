#include "engine/engine_state.h"

namespace kv {

EngineBinding::EngineBinding(EngineState& state) : m_previous(engine_binding::bound) {
    engine_binding::bound = &state;
}

EngineBinding::~EngineBinding() { engine_binding::bound = m_previous; }

}  // namespace kv
