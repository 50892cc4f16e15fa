"""Self-test of the site's demo cards: python3 tools/standin/test_site.py

The cards are the demo's first sight of the stand-in; a card that says it is
scrambled must be one the service sends scrambled, and no other."""
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import handlers_service  # noqa: E402
from registry import Context  # noqa: E402

_CARD = re.compile(r"\{\s*fid:\s*'([^']*)',\s*name:\s*'([^']*)'")


def demo_cards():
    with open(os.path.join(HERE, "site", "site.js"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("var DEMO_FILES")
    return _CARD.findall(text[start:text.index("];", start)])


class SiteCardsTest(unittest.TestCase):
    def test_scrambled_card_is_served_scrambled(self):
        cards = demo_cards()
        self.assertGreaterEqual(len(cards), 4)
        said = []
        for fid, name in cards:
            answer = handlers_service.get_video_url({"fid": fid}, Context())
            says_scrambled = "(scrambled)" in name
            self.assertEqual(answer["is_encrypted"], says_scrambled, name)
            self.assertEqual("/media-x/" in answer["video_url"], says_scrambled, name)
            if says_scrambled:
                said.append(name)
        self.assertEqual(said, ["Ocean Drift (scrambled).mp4"])


if __name__ == "__main__":
    unittest.main()
