/*
 * Builds a white dialog with an icon, a title, a line of text and an underlined blue link. A left
 * click on the link runs from the label's mouse handler through its callback to OpenLink, which
 * hands the label's text to the shell. The text on display is therefore also the address that is
 * opened. The title stays empty until the caller sets it.
 */
#include "app/dialogs/info_dialog.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include <functional>

namespace cvd::shell {

namespace {

// A label that acts on a left click.
class TLinkLabel : public QLabel {
 public:
  std::function<void()> OnClick;

 protected:
  // Qt sends the release to the widget that was pressed even if the pointer has left it. The test
  // against rect() lets the user drop a click by moving away first.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
    QLabel::mouseReleaseEvent(event);
  }
};

}  // namespace

// The shell is kept as a reference and must outlive the dialog.
TLmxInfoDlg::TLmxInfoDlg(ui::IShell& shell, QWidget* parent) : QDialog(parent), shell_(shell) {
  setObjectName(QStringLiteral("LmxInfoDlg"));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("Image"));
  image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
  image->setAlignment(Qt::AlignTop);

  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("TitleLabel"));
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  title_->setFont(titleFont);

  auto* info = new QLabel(QStringLiteral("Weitere Informationen und Downloads finden Sie unter:"));
  info->setObjectName(QStringLiteral("InfoLabel"));

  auto* link = new TLinkLabel;
  // Set through the local pointer, because link_ is a plain QLabel pointer and does not know
  // OnClick.
  link->OnClick = [this] { OpenLink(); };
  link_ = link;
  link_->setObjectName(QStringLiteral("LinkLabel"));
  link_->setText(QString::fromLatin1(kLinkAddress));
  QFont linkFont = link_->font();
  linkFont.setUnderline(true);
  link_->setFont(linkFont);
  QPalette blue = link_->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  link_->setPalette(blue);
  link_->setCursor(Qt::PointingHandCursor);

  auto* buttons = new QDialogButtonBox;
  auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OkButton"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  // Adding the widgets to this layout makes the dialog their parent, which frees them with it. The
  // icon spans the three text rows and the buttons span both columns.
  auto* layout = new QGridLayout(this);
  layout->addWidget(image, 0, 0, 3, 1);
  layout->addWidget(title_, 0, 1);
  layout->addWidget(info, 1, 1);
  layout->addWidget(link_, 2, 1);
  layout->addWidget(buttons, 3, 0, 1, 2);
  layout->setHorizontalSpacing(16);
}

void TLmxInfoDlg::SetTitle(const QString& title) {
  title_->setText(title);
}

void TLmxInfoDlg::OpenLink() { shell_.Open(link_->text()); }

}  // namespace cvd::shell
