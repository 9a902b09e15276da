// The style sheet the program carries, used when no "styles.txt" lies beside it.
#include "ui/styles/qxControlStyles.h"

namespace kyv {

namespace {

// Both scheme sections define the same names, because a state naming a colour that its scheme
// lacks silently gets the default colour. Fractions suit both schemes: fone=0.2 gives 195 per
// channel in the light one (240 - 45) and 93 in the dark one (56 + 37). Within a section, "object"
// blocks are states, while a line such as press=radiobtn.hot is an alias to a state elsewhere; an
// alias without a dot names an object of [default]. New text must not contain the closing
// delimiter of the raw string, or the literal ends there.
constexpr char BuiltInText[] =
    R"sheet(; Colours: "#RRGGBB", a name of the scheme section, or a fraction between "min" and "max"
[lightcolors]
min=#F0F0F0
max=#101010
selfone=#1080C0
selcolor=#F0F0F0
3DLight=0.8
3DHiLight=0.7
3DShadow=0.4
3DDkShadow=0.3
ScrollDef=0.18
ScrollHot=0.4

[darkcolors]
min=#383838
max=#F0F0F0
selfone=#0078d7
selcolor=#F0F0F0
3DLight=0.8
3DHiLight=0.7
3DShadow=0.4
3DDkShadow=0.3
ScrollDef=0.3
ScrollHot=0.5

[icons]
object Arrow:vi
  size=5,9
  color=
  object layer1:vl
    pen=
    color=
    pos=0,0
    scale=1,1
    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9
  end
end
object CheckBox:vi
  size=13,13
  object layer1:vl
    path=m0,0 l13,0 l0,13 l-13,0 l0,-13 m1,1 l0,11 l11,0 l0,-11 l-11,0
  end
end
object Check:vi
  size=13,13
  object layer1:vl
    path=M3,5 L5.5,8 L10,3 L10,5.5 L5.5,10 L3,7.5
  end
end
object CheckNet:vi
  size=13,13
  object layer1:vl
    path=m 3,3 l 7,0 l 0,7 l -7,0 l 0,-7
  end
end
object CheckOpt:vi
  size=13,13
  object layer1:vl
    path=m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0 c -1.932,0 -1.568,-1.568 0,-1.932 c 0,-1.932 1.568,-1.568 1.932,0 c 1.932,0 1.568,1.569 0,1.932
  end
end
object DropDownSep:vi
  size=16,21
  object layer1:vl
    pos=0,0
    scale=1,1
    color=0.4
    path=m 0,0 l 0,21 l 1,0 l 0,-21 l -1,0
  end
end
object DropDown:vi
  size=16,21
  object layer1:vl
    pos=0,0
    scale=1,1
    path=m 4,9 l 3.5,4 l 3.5,-4 l -7,0
  end
end

[default]
object def
  fone=0
  color=1
  frame=1
  round=2
end
object hot
  fone=0.2
  color=selfone
  frame=2
  round=3
  ani_t=500,300
end
object focused
  color=selfone
  frame=2
  round=3
end
object down
  fone=0.3
  color=1
  frame=0
  round=3
  offs=1
end
object disabled
  fone=0.2
  color=0.5
  frame=1
  round=2
end
object info
  fone=#FFFFE0
  color=#101010
  typ=box
end
object dlg
  fone=-0.05
  color=1
end

[edit]

[txt]
object def
  fone=-0.1
  color=1
  framecolor=0.8
end
object sel
  fone=selfone
  color=selcolor
end

[btn]
def_w=85
content_marg=10,6,10,6

[spdbtn]
def_w=29
def_h=27
drop_w=16
content_marg=10,6,10,6

[scroll]
object disabled
  fone=0
  color=0
  frame=0
  round=2
end
object press
  fone=0.6
  color=0
  frame=0
  round=2
end
object def
  fone=ScrollDef
  color=0
  frame=0
  round=2
  ani_t=500,300
end
object hot
  fone=ScrollHot
  color=0
  frame=0
  round=2
  ani_t=500,300
end
object down
  fone=0.6
  color=0
  frame=0
  round=2
  ani_t=500,300
end

[checkbox]
object def
  frame=1.5
end

[radiobtn]
object def
  fone=0
  frame=1.2
  round=100
end
object hot
  fone=0
  color=selfone
  frame=1.4
  round=100
end;
object down
  fone=0.2
  frame=0
  round=100
end
press=radiobtn.hot

[light_spdbtn]
def_w=29
def_h=27
drop_w=16
content_marg=10,6,10,6
def=light_btn.def
hot=light_btn.hot
focused=light_btn.focused
down=light_btn.down
disabled=light_btn.disabled

[light_btn]
def_w=85
content_marg=10,6,10,6
object def
  fone=#E1E1E1
  color=#ADADAD
  frame=1
  round=0
end
object hot
  fone=#E5F1FB
  color=#0078D7
  frame=1
  round=0
  ani_t=500,300
end
object focused
  fone=#E1E1E1
  color=#0078D7
  frame=2
  round=0
end
object down
  fone=#CCE4F7
  color=#005499
  frame=1
  round=0
  offs=1
end
object disabled
  fone=#CDCDCD
  color=#C0C0C0
  frame=1
  round=0
end
)sheet";

}  // namespace

// The view points into a constant array with static lifetime, so it stays valid for the whole run
// and nobody has to free it. LoadBuiltIn makes its own string from it before wrapping it in a
// stream.
std::string_view BuiltInStyleSheet() {
  // The size of the array includes the terminating zero, which must not reach the parser as part
  // of the sheet; a literal "abc" has size 4 but 3 characters of text.
  return {BuiltInText, sizeof(BuiltInText) - 1};
}

}  // namespace kyv
