#pragma once

// A byte string of a reply that a streamed call (InvokeStreamed) sends in pieces after the call
// instead of inside its reply. The streamed call's handler installs a TStreamedBytes on the thread
// that runs the call; an operation whose reply carries a large byte string (a generation's file)
// hands over the device that holds it and leaves the value empty in the reply. Outside a
// streamed call there is none, and the operation puts the bytes in its reply as always.
//
//   TStreamedBytes streamed;
//   { TStreamedBytes::Scope on(streamed); ...the call... }   // on the thread that runs it
//   if (streamed.device) ...send it in pieces, then the reply...
//
//   // in the operation, on the same thread:
//   if (TStreamedBytes *s = TStreamedBytes::Current()) s->Hand(std::move(file), 1, 3);

#include <QIODevice>

#include <memory>

namespace nm {

struct TStreamedBytes {
  // Read from its start to its end for the pieces; destroyed once they are sent.
  std::unique_ptr<QIODevice> device;
  // Where the bytes go in the reply: the argument and the element of its array.
  int argument = -1;
  int element = -1;

  void Hand(std::unique_ptr<QIODevice> bytes, int argumentIndex, int elementIndex) {
    device = std::move(bytes);
    argument = argumentIndex;
    element = elementIndex;
  }

  // The one installed on this thread; null outside a streamed call.
  static TStreamedBytes *Current();

  class Scope {
  public:
    explicit Scope(TStreamedBytes &streamed);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    TStreamedBytes *previous_;
  };
};

} // namespace nm
