/*
 * Fills a raw page's facts from its own text.
 */
#include "site/configuration.h"

#include <utility>

#include "http/answer_head.h"

namespace tallowmere {

RawPage RawPage::Of(std::string text) {
  RawPage page;
  page.headLength = RawPageHead(text).size();
  page.status = RawPageStatus(text);
  page.keeps10 = RawPageKeepsConnection(text, false);
  page.keeps11 = RawPageKeepsConnection(text, true);
  // Moved last: the calls above still read `text`, which this gives away.
  page.text = std::move(text);
  return page;
}

}  // namespace tallowmere
