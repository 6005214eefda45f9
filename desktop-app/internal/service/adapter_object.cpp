/*
 * Builds the page's object by binding each adapter method's name and arity to a handler that owns
 * the moved call and passes it the page's arguments.
 */
#include "desktop-app/internal/service/adapter_object.h"

#include "launcher/pkg/adapter/desktop/adapter.h"

namespace tessaro::desktop::service {

webview::BoundObject AdapterObject(std::shared_ptr<launcher::desktop::Adapter> adapter) {
  webview::BoundObject object("Adapter");
  for (launcher::desktop::AdapterMethod& m : launcher::desktop::AdapterMethods(std::move(adapter))) {
    object.Bind(m.name, m.arity, [call = std::move(m.call)](const webview::Call& c) { return call(c.args); });
  }
  return object;
}

}  // namespace tessaro::desktop::service
