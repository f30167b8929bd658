// The worked example of a node's schema file, as the editor writes it: sales by update_insert
// (keys sale_id and shop, which the central table calls shop_code; the node sends only rows
// with amount>0) and stock by insert. Tests of every part load, write and serve it.
#pragma once

namespace quay::testing {

inline constexpr char16_t kWorkedExampleSchema[] =
    u"table=sales,update_insert:sales,update_insert\r\n"
    u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
    u"field=shop,char,20,key,:shop_code,char,20,key,\r\n"
    u"field=amount,double,8,,:amount,double,8,,amount>0\r\n"
    u"field=sold_at,date,8,,:sold_at,date,8,,\r\n"
    u"table=stock,insert:stock,insert\r\n"
    u"field=item,varchar,50,,:item,varchar,50,,\r\n";

}  // namespace quay::testing
