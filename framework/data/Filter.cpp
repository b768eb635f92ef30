/*
 * Turns a filter text into a tree once and then evaluates that tree for one record at a time.
 * Tokenize splits the text, Parser builds the nodes by recursive descent and replaces field names
 * with their indexes, and Matches walks the result with Eval, fetching field values through the
 * caller's reader. Syntax errors and unknown fields therefore surface in the constructor. The tree
 * keeps neither the text nor the definitions, so the reader must number the fields as the
 * definitions did at construction.
 */
#include "framework/data/Filter.h"

#include "platform/Exception.h"

#include <QRegularExpression>

#include <vector>

namespace nm {

// The kind decides which members count: value for Literal, field for Field, op for Compare. Not,
// IsNull and IsNotNull use only the left child.
struct TFilterExpression::Node {
  enum Kind { Literal, Field, And, Or, Not, Compare, IsNull, IsNotNull, Like } kind = Literal;
  QString op;
  Variant value;
  int field = -1;
  std::unique_ptr<Node> left, right;
};

namespace {

using Node = TFilterExpression::Node;

struct Token {
  enum Kind { End, Name, Number, Text, Op, LParen, RParen } kind = End;
  QString text;
};

[[noreturn]] void Bad(const QString &filter, const QString &why) {
  throw EDatabaseError(QStringLiteral("Filtro no válido: %1 (%2)").arg(why, filter));
}

std::vector<Token> Tokenize(const QString &s) {
  std::vector<Token> out;
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n) {
    const QChar c = s[i];
    if (c.isSpace()) {
      ++i;
    } else if (c == u'(') {
      out.push_back({Token::LParen, QStringLiteral("(")});
      ++i;
    } else if (c == u')') {
      out.push_back({Token::RParen, QStringLiteral(")")});
      ++i;
    } else if (c == u'\'') {
      QString text;
      ++i;
      bool closed = false;
      while (i < n) {
        if (s[i] == u'\'') {
          // A doubled quote stands for one quote inside the text: 'O''Neil' gives O'Neil.
          if (i + 1 < n && s[i + 1] == u'\'') {
            text += u'\'';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        text += s[i++];
      }
      if (!closed)
        Bad(s, QStringLiteral("texto sin cerrar"));
      out.push_back({Token::Text, text});
    } else if (c == u'[') {
      // Brackets allow names with spaces or signs; everything up to the first ']' is taken as it
      // stands.
      const qsizetype end = s.indexOf(u']', i);
      if (end < 0)
        Bad(s, QStringLiteral("nombre de campo sin cerrar"));
      out.push_back({Token::Name, s.mid(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
      qsizetype j = i;
      // Collects digits and dots without judging them: 1.2.3 becomes one token, which ParseOperand
      // rejects when the conversion fails.
      while (j < n && (s[j].isDigit() || s[j] == u'.'))
        ++j;
      out.push_back({Token::Number, s.mid(i, j - i)});
      i = j;
    } else if (c.isLetter() || c == u'_') {
      qsizetype j = i;
      // A dot is part of the name, so T.CODE is looked up as one field name, not as table and
      // column.
      while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'.'))
        ++j;
      out.push_back({Token::Name, s.mid(i, j - i)});
      i = j;
    } else if (c == u'<' || c == u'>' || c == u'=' || c == u'!') {
      QString op(c);
      if (i + 1 < n && (s[i + 1] == u'=' || (c == u'<' && s[i + 1] == u'>')))
        op += s[i + 1];
      if (op == u"!")
        Bad(s, QStringLiteral("operador desconocido '!'"));
      // Both spellings of "not equal" become <>, the only one Eval knows.
      out.push_back({Token::Op, op == u"!=" ? QStringLiteral("<>") : op});
      // There is no arithmetic: a minus is accepted only directly before a digit, as a sign. In A
      // -1 the number is left over after the name, and Parse rejects it.
      i += op.size();
    } else if (c == u'-' && i + 1 < n && s[i + 1].isDigit()) {
      qsizetype j = i + 1;
      while (j < n && (s[j].isDigit() || s[j] == u'.'))
        ++j;
      out.push_back({Token::Number, s.mid(i, j - i)});
      i = j;
    } else {
      Bad(s, QStringLiteral("carácter inesperado '%1'").arg(c));
    }
  }
  // The closing End token lets Peek read without a bounds check. The parser throws whenever it
  // takes this token, so pos_ is not used beyond it.
  out.push_back({Token::End, QString()});
  return out;
}

class Parser {
public:
  // Text and definitions are held by reference and must outlive the parser.
  Parser(const QString &text, const TFieldDefs &defs)
      : text_(text), defs_(defs), tokens_(Tokenize(text)) {}

  std::unique_ptr<Node> Parse() {
    auto node = ParseOr();
    // The grammar stops at the first token it cannot use, so without this test A = 1 B = 2 would
    // pass as just A = 1.
    if (Peek().kind != Token::End)
      Bad(text_, QStringLiteral("sobra '%1'").arg(Peek().text));
    return node;
  }

private:
  const Token &Peek() const { return tokens_[pos_]; }
  Token Take() { return tokens_[pos_++]; }
  bool IsWord(const char *word) const {
    return Peek().kind == Token::Name &&
           Peek().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
  }

  static std::unique_ptr<Node> Binary(Node::Kind kind, std::unique_ptr<Node> l,
                                      std::unique_ptr<Node> r, QString op = QString()) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    n->op = std::move(op);
    return n;
  }

  // The tree is built, evaluated and freed recursively: its depth is bounded, so that a text from
  // outside cannot exhaust the stack.
  static constexpr int kMaxNesting = 64;
  // Parentheses are not the only source of depth: each AND or OR makes the tree so far its left
  // child, so a flat chain of 1000 conditions is also about 1000 levels deep. This count covers
  // the whole filter and never goes down, unlike nesting_.
  static constexpr int kMaxConditions = 1000;

  void Deeper() {
    if (++nesting_ > kMaxNesting)
      Bad(text_, QStringLiteral("más de %1 niveles de paréntesis o NOT").arg(kMaxNesting));
  }
  void OneMoreCondition() {
    if (++conditions_ > kMaxConditions)
      Bad(text_, QStringLiteral("más de %1 condiciones").arg(kMaxConditions));
  }

  // Precedence comes from the call order: OR binds weakest, then AND, NOT and comparisons. A = 1
  // OR B = 2 AND C = 3 therefore groups as A = 1 OR (B = 2 AND C = 3). Equal operators group from
  // the left.
  std::unique_ptr<Node> ParseOr() {
    auto l = ParseAnd();
    while (IsWord("OR")) {
      Take();
      OneMoreCondition();
      l = Binary(Node::Or, std::move(l), ParseAnd());
    }
    return l;
  }

  std::unique_ptr<Node> ParseAnd() {
    auto l = ParseNot();
    while (IsWord("AND")) {
      Take();
      OneMoreCondition();
      l = Binary(Node::And, std::move(l), ParseNot());
    }
    return l;
  }

  // NOT applies to the whole comparison after it: NOT A = 1 means NOT (A = 1). It calls itself for
  // repeated NOTs, hence the nesting count.
  std::unique_ptr<Node> ParseNot() {
    if (IsWord("NOT")) {
      Take();
      Deeper();
      auto inner = ParseNot();
      --nesting_;
      return Binary(Node::Not, std::move(inner), nullptr);
    }
    return ParseCompare();
  }

  // Takes at most one operator, so A = B = C fails in Parse on the second sign. An operand with no
  // operator is returned alone, which lets a boolean field serve as a condition.
  std::unique_ptr<Node> ParseCompare() {
    auto l = ParseOperand();
    if (Peek().kind == Token::Op) {
      const QString op = Take().text;
      return Binary(Node::Compare, std::move(l), ParseOperand(), op);
    }
    if (IsWord("LIKE")) {
      Take();
      return Binary(Node::Like, std::move(l), ParseOperand());
    }
    if (IsWord("IS")) {
      Take();
      bool negate = false;
      if (IsWord("NOT")) {
        Take();
        negate = true;
      }
      if (!IsWord("NULL"))
        Bad(text_, QStringLiteral("se esperaba NULL después de IS"));
      Take();
      return Binary(negate ? Node::IsNotNull : Node::IsNull, std::move(l), nullptr);
    }
    return l;
  }

  std::unique_ptr<Node> ParseOperand() {
    const Token t = Take();
    auto n = std::make_unique<Node>();
    switch (t.kind) {
    case Token::LParen: {
      // Counted before the recursion, so the 65th open level throws instead of going deeper. The
      // level is given back once the inner expression is read.
      Deeper();
      auto inner = ParseOr();
      --nesting_;
      if (Take().kind != Token::RParen)
        Bad(text_, QStringLiteral("falta ')'"));
      return inner;
    }
    case Token::Number: {
      bool ok = false;
      if (t.text.contains(u'.')) {
        n->value = Variant(t.text.toDouble(&ok));
      } else {
        // Numbers without a dot stay 64-bit integers, so large keys do not lose digits in a
        // double. A number beyond that range clears ok and is rejected below.
        const qlonglong v = t.text.toLongLong(&ok);
        n->value = Variant(static_cast<int64_t>(v));
      }
      if (!ok)
        Bad(text_, QStringLiteral("número no válido '%1'").arg(t.text));
      return n;
    }
    case Token::Text:
      n->value = Variant(t.text);
      return n;
    case Token::Name: {
      // The literals are recognised before any field lookup. A = NULL parses but is never true; IS
      // NULL is the test for null.
      if (t.text.compare(u"NULL", Qt::CaseInsensitive) == 0) {
        n->value = Variant::Null();
        return n;
      }
      if (t.text.compare(u"TRUE", Qt::CaseInsensitive) == 0 ||
          t.text.compare(u"FALSE", Qt::CaseInsensitive) == 0) {
        n->value = Variant(t.text.compare(u"TRUE", Qt::CaseInsensitive) == 0);
        return n;
      }
      const int index = defs_.IndexOf(t.text);
      if (index < 0)
        Bad(text_, QStringLiteral("campo '%1' no encontrado").arg(t.text));
      n->kind = Node::Field;
      n->field = index;
      return n;
    }
    default:
      Bad(text_, t.kind == Token::End ? QStringLiteral("expresión incompleta")
                                      : QStringLiteral("se esperaba un valor en '%1'").arg(t.text));
    }
  }

  const QString &text_;
  const TFieldDefs &defs_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int nesting_ = 0;
  int conditions_ = 0;
};

Variant Eval(const Node &n, const TFilterExpression::TFieldReader &read);

// Null counts as false, so the logic has two values, not three: with A null, A = 1 is false and
// NOT A = 1 is true.
bool Truth(const Variant &v) {
  return !v.IsNull() && !v.IsEmpty() && v.AsBoolean();
}

// Translates the pattern into a regular expression: % becomes .* and _ becomes a single dot, while
// other characters are escaped. A%1_ matches AB10 but not AB1. The match is case-sensitive, must
// cover the whole text, and lets % span line breaks.
bool LikeMatch(const QString &text, const QString &pattern) {
  QString rx;
  for (QChar c : pattern) {
    if (c == u'%')
      rx += QStringLiteral(".*");
    else if (c == u'_')
      rx += u'.';
    else
      rx += QRegularExpression::escape(QString(c));
  }
  return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                            QRegularExpression::DotMatchesEverythingOption)
      .match(text)
      .hasMatch();
}

Variant Eval(const Node &n, const TFilterExpression::TFieldReader &read) {
  switch (n.kind) {
  case Node::Literal:
    return n.value;
  case Node::Field:
    return read(n.field);
  case Node::And:
    // The right side is not evaluated, nor its fields read, when the left side already decides; OR
    // works alike.
    return Variant(Truth(Eval(*n.left, read)) && Truth(Eval(*n.right, read)));
  case Node::Or:
    return Variant(Truth(Eval(*n.left, read)) || Truth(Eval(*n.right, read)));
  case Node::Not:
    return Variant(!Truth(Eval(*n.left, read)));
  case Node::IsNull:
  case Node::IsNotNull: {
    const Variant v = Eval(*n.left, read);
    const bool isNull = v.IsNull() || v.IsEmpty();
    return Variant(n.kind == Node::IsNull ? isNull : !isNull);
  }
  case Node::Like: {
    const Variant a = Eval(*n.left, read);
    const Variant b = Eval(*n.right, read);
    if (a.IsNull() || a.IsEmpty() || b.IsNull() || b.IsEmpty())
      return Variant(false);
    return Variant(LikeMatch(a.AsString(), b.AsString()));
  }
  case Node::Compare: {
    const Variant a = Eval(*n.left, read);
    const Variant b = Eval(*n.right, read);
    // A comparison with null is never true, as in SQL.
    if (a.IsNull() || a.IsEmpty() || b.IsNull() || b.IsEmpty())
      return Variant(false);
    if (n.op == u"=")
      return Variant(a == b);
    if (n.op == u"<>")
      return Variant(!(a == b));
    if (n.op == u"<")
      return Variant(a < b);
    if (n.op == u">")
      return Variant(a > b);
    if (n.op == u"<=")
      return Variant(a <= b);
    if (n.op == u">=")
      return Variant(a >= b);
    return Variant(false);
  }
  }
  return Variant(false);
}

} // namespace

// The parser is a temporary, so its references to text and defs end with this constructor.
TFilterExpression::TFilterExpression(const QString &text, const TFieldDefs &defs)
    : root_(Parser(text, defs).Parse()) {}

// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares that struct.
TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Matches(const TFieldReader &read) const {
  return Truth(Eval(*root_, read));
}

} // namespace nm
