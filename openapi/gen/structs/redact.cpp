/*
 * Prints members as one braced, space-separated group, with names under the plus flag; callers
 * pass values already turned into text, secrets included.
 */
#include "openapi/gen/structs/redact.h"

namespace tessaro::gen::structs::detail {

void FormatMembers(FmtState& st, const FmtSpec& sp, std::initializer_list<Member> members) {
  // Marks where this record begins, so padding applies to the whole group and not to earlier
  // output.
  size_t start = st.Out().size();
  st.Write("{");
  bool first = true;
  for (const Member& m : members) {
    if (!first) st.Write(" ");
    first = false;
    if (sp.plus) {
      st.Write(m.name);
      st.Write(":");
    }
    st.Write(m.value);
  }
  st.Write("}");
  st.Pad(start, sp);
}

}  // namespace tessaro::gen::structs::detail
